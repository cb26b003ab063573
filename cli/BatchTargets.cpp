#include "BatchTargets.h"

#include "FileName.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace {

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

// The same file: one path, cleaned, or one inode under two names.
bool sameFile(const QString& a, const QString& b)
{
    if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath()))
        return true;
    struct stat first {};
    struct stat second {};
    return ::stat(encodeFileName(a).constData(), &first) == 0
        && ::stat(encodeFileName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

} // namespace

QString batchTarget(const QString& source, const QString& folder, bool laz)
{
    QString name = QFileInfo(source).fileName();
    if (name.endsWith(QLatin1String(".kdr")))
        name.chop(4);
    return QDir(folder).filePath(name + (laz ? QStringLiteral(".laz") : QStringLiteral(".las")));
}

QString batchClash(const QStringList& sources, const QStringList& targets)
{
    for (int i = 0; i < targets.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (sameFile(targets.at(i), targets.at(j)))
                return QStringLiteral("%1 and %2 would both be written to %3")
                    .arg(quoted(sources.at(j)), quoted(sources.at(i)), quoted(targets.at(i)));
        }
        for (const QString& source : sources) {
            if (sameFile(targets.at(i), source))
                return QStringLiteral("the target %1 of %2 is the source %3")
                    .arg(quoted(targets.at(i)), quoted(sources.at(i)), quoted(source));
        }
    }
    return QString();
}
