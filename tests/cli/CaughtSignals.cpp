/*
 * Reads the mask of caught signals from a process's status file under /proc and tests one bit of
 * it.
 */
#include "CaughtSignals.h"

#include <QByteArray>
#include <QFile>

bool catchesSignal(pid_t pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray field("SigCgt:");
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(field))
            continue;
        bool ok = false;
        const qulonglong mask = line.mid(field.size()).trimmed().toULongLong(&ok, 16);
        // Signal 1 is bit 0, so SIGINT (2) is bit 1.
        return ok && (mask >> (signalNumber - 1) & 1U) != 0;
    }
    return false;
}
