#pragma once

#include <QByteArray>
#include <QString>

// A tmpfs mounted on an existing folder for the life of the object. Mounting
// needs root (CAP_SYS_ADMIN); when it is refused, `failure` says why.
class TmpfsMount {
public:
    // `options` as for mount -o, e.g. "size=512k".
    TmpfsMount(const QString& folder, const QByteArray& options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool isMounted() const { return mounted; }
    QString failure() const { return reason; }

    // Makes the mounted file system read-only, keeping what it holds.
    bool remountReadOnly();

private:
    QByteArray path;
    QByteArray mountOptions;
    bool mounted = false;
    QString reason;
};

// Fills the file system holding `folder` with the file `name`, then gives
// back `leave` bytes of it (whole pages). False when it could not be filled.
bool fillFileSystem(const QString& folder, const QString& name, qint64 leave);
