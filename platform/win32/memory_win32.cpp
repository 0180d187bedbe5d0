// Freed memory back to the system: the C runtime's heap gives up what it no longer uses.
#include "platform/memory.h"

#include <malloc.h>

void SetUpAllocator() {}  // The system's heap returns what it frees on its own

void ReturnFreeMemory() { _heapmin(); }
