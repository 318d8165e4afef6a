/*
 * Asks the C runtime to return unused heap memory to Windows.
 */
#include "FreeMemory.h"

#include <malloc.h>

void releaseFreeMemory()
{
    _heapmin();
}
