#pragma once

#include <QFile>
#include <QString>

// True when `path` names the very file that `open` has open: the same file
// reached through a link, a hard link or another spelling of its path.
bool isSameFile(const QFile& open, const QString& path);
