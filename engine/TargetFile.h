#pragma once

#include <QFile>
#include <QString>

// The file an output writes: opened by openTarget's rules, written with
// checked writes, and its first bytes (the header) written again at the end.
// A false return means the target cannot be opened or written;
// errorString() says why.
class TargetFile {
public:
    TargetFile(QFile& target, QString targetPath, const QFile& source);

    bool open();
    bool write(const unsigned char* bytes, qint64 length);
    // Writes `length` bytes over the start of the file and pushes every byte
    // out of Qt's hands. The file's length does not change.
    bool rewriteStart(const unsigned char* bytes, qint64 length);
    // Cuts the file to `length` bytes. A pipe or a device cannot be cut, and
    // keeps what it got, which is no failure.
    bool cutTo(qint64 length);
    QString errorString() const;

    QFile& file() { return target; }
    const QString& path() const { return targetPath; }

private:
    QFile& target;
    const QString targetPath;
    const QFile& source;
    // Why the open or the header's positioned write failed; other failures
    // are the target's own error.
    QString failure;
};
