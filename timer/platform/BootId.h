#ifndef BOOTID_H
#define BOOTID_H

#include <QByteArray>

// What tells this boot of the machine from the last: the kernel's boot id on
// Linux (the unit hands it over as TARVEL_BOOT_ID, since its sandbox hides
// /proc/sys), the instant the system started on Windows ("booted" and the
// instant, which moves a little with the wall clock). Empty when the system
// does not say. A record written in another boot may have lost what was not yet
// on disk when the power went.
QByteArray currentBootId();

// True when two ids name the same boot: equal, or two boot instants within a
// minute of each other.
bool sameBoot(const QByteArray &pFirst, const QByteArray &pSecond);

#endif
