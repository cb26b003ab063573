#pragma once

#include <QFile>
#include <QString>

// What tells whether two paths name one file: the path made absolute and
// cleaned, and, for a file that exists, which file it is (on Unix its device
// and inode, elsewhere its canonical path). Taken once per path, so that many
// paths can be compared with each other without asking the system again.
struct FileIdentity {
    QString cleanPath;
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    QString canonicalPath;
};

FileIdentity fileIdentity(const QString& path);

// True when `a` and `b` name one file: the same path once made absolute and
// cleaned (whether or not it exists), or one existing file reached through a
// link, a hard link or another spelling of its path. An empty path names none.
bool isSameFile(const FileIdentity& a, const FileIdentity& b);
bool isSameFile(const QString& a, const QString& b);

// True when `path` names the very file that `open` has open, however it was
// reached.
bool isSameFile(const QFile& open, const QString& path);
