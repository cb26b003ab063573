#pragma once

#include <QString>
#include <QStringList>

// Everything below `folder` and the folder itself, one line per entry: its
// path, kind, size, modification time and, for files, a hash of the bytes.
// Two equal snapshots mean nothing was created, removed or written.
QStringList folderSnapshot(const QString& folder);
