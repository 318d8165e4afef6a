#ifndef FREEMEMORY_H
#define FREEMEMORY_H

// Hands the heap's free pages back to the system. A night of many steps
// frees what each step used between long waits, and the allocator would
// otherwise keep the pages it once touched for the rest of the night.
void releaseFreeMemory();

#endif
