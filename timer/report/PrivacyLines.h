#ifndef PRIVACYLINES_H
#define PRIVACYLINES_H

#include "platform/FilePrivacy.h"

#include <QString>

// The group every instance of tarvel@NAME.service runs in (SupplementaryGroups=):
// its reading is never reported.
extern const QLatin1String ServiceGroup;

// Who besides the owner may read a file, for a line people read: "every
// user", "the group staff", "the group staff and the user bob"; empty when
// nobody but the owner and the group tarvel may. Every user outranks the rest.
QString describeReaders(const FileReaders &pReaders);

// How to keep pShownPath to its owner and the service, in commands that do it
// here, given who may read it now and whether this machine has the group
// tarvel: the file given to that group (chgrp) where it has it, else kept to
// its owner alone (chmod 0600), and an access control list's readers removed
// (setfacl -b). On Windows, the file's Properties.
QString privacyAdvice(const FileReaders &pReaders, const QString &pShownPath, bool pServiceGroupExists);

// The warning line for pPath, a file that holds the admin password, when
// others may read it, with how to keep it private on this machine; empty when
// nobody else may read it, it cannot be told, or pPath is empty.
QString passwordWarning(const QString &pPath);

#endif
