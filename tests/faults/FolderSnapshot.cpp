/*
 * Turns a folder tree into sorted text lines that can be compared as a whole. The folder itself is
 * described first, then a recursive walk passes each entry through the same formatter, with paths
 * relative to the folder. Nothing is kept between calls.
 */
#include "FolderSnapshot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

QString describeEntry(const QString& relative, const QFileInfo& info)
{
    QString kind = QStringLiteral("other");
    QString content;
    // Links are tested first because isDir and isFile follow them and would describe the target
    // instead.
    if (info.isSymLink()) {
        kind = QStringLiteral("link to ") + info.symLinkTarget();
    } else if (info.isDir()) {
        kind = QStringLiteral("folder");
    } else if (info.isFile()) {
        kind = QStringLiteral("file");
        QFile file(info.filePath());
        content = file.open(QIODevice::ReadOnly)
            ? QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex())
            : QStringLiteral("unreadable");
    }
    return QStringLiteral("%1 %2 %3 bytes, modified %4 %5")
        .arg(relative, kind)
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(content);
}

} // namespace

QStringList folderSnapshot(const QString& folder)
{
    const QDir root(folder);
    QStringList lines{describeEntry(QStringLiteral("."), QFileInfo(folder))};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        lines << describeEntry(root.relativeFilePath(it.filePath()), it.fileInfo());
    }
    // The iterator promises no order, so unsorted lines could differ for an unchanged folder.
    lines.sort();
    return lines;
}
