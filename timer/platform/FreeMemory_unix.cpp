#include "FreeMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void releaseFreeMemory()
{
#if defined(__GLIBC__)
    // Also the free pages inside the heap, not only those at its top.
    malloc_trim(0);
#endif
}
