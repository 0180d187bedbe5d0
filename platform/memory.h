// The process's memory as the system sees it.
#pragma once

// Sets the allocator up for a process that runs long beside threads that take and free buffers
// of a few hundred KiB: free memory at the top of a pool goes back to the system once it passes
// 256 KiB, and buffers over 512 KiB are mapped on their own and unmapped when freed. (glibc
// otherwise raises both bounds, up to 64 and 32 MiB, as big buffers come and go: a launcher kept
// 2 to 6 MiB after each download.) Called once, first thing in main.
void SetUpAllocator();

// Gives the pages of memory freed since back to the system. The allocator keeps freed memory
// for later use, a little in each thread's own pool; a launcher at rest after an update run
// needs none of it.
void ReturnFreeMemory();
