// Freed memory back to the system: glibc's allocator trims every pool (other C libraries return
// what they free on their own).
#include "platform/memory.h"

#include <cstdlib>  // Defines __GLIBC__ on glibc, which the test below needs

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void SetUpAllocator() {
#if defined(__GLIBC__)
    // Either setting also stops glibc from raising both bounds as big buffers are freed.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
