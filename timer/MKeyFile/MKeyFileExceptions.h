#ifndef MKEYFILEEXCEPTIONS_H
#define MKEYFILEEXCEPTIONS_H

// Thrown by a cursor operation on a cursor that has moved past its last element.
class MKeyFileOutOfRangeException
{
};

// Thrown by MKeyFileKeyIterator::get() for a key that its section does not have.
class MKeyFileSettingNotFoundException
{
};

#endif
