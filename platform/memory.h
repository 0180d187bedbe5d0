// The process's memory as the system sees it.
#pragma once

// Gives the pages of memory freed since back to the system. The allocator keeps freed memory
// for later use, a little in each thread's own pool; a launcher at rest after an update run
// needs none of it.
void ReturnFreeMemory();
