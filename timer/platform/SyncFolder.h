#ifndef SYNCFOLDER_H
#define SYNCFOLDER_H

#include <QString>

// Makes a rename in pFolder survive a power cut: on Unix the folder's entry is
// on disk only once the folder itself is synced. Windows has no way to sync a
// folder: NTFS journals the rename itself, and QSaveFile has flushed the
// file's data before it, so there is nothing to do. False, with the reason in
// pError, when the system refused.
bool syncFolder(const QString &pFolder, QString *pError);

#endif
