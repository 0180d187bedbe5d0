// Freed memory back to the system: the C runtime's heap gives up what it no longer uses.
#include "platform/memory.h"

#include <malloc.h>

void ReturnFreeMemory() { _heapmin(); }
