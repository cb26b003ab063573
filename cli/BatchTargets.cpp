/*
 * Works out the file each recording of a batch is written to, and finds paths that would collide
 * before anything is written. Collisions are judged by file identity rather than by spelling, and
 * the first one found is returned as a sentence for the user.
 */
#include "BatchTargets.h"

#include "OutcomeMessage.h"
#include "SameFile.h"

#include <QDir>
#include <QFileInfo>
#include <QVector>

namespace {

QString endingOf(TargetFormat format)
{
    // Las leaves the switch for the final return, which also serves a value outside the
    // enumerators.
    switch (format) {
    case TargetFormat::Las:
        break;
    case TargetFormat::Laz:
        return QStringLiteral(".laz");
    case TargetFormat::Copc:
        return QStringLiteral(".copc.laz");
    }
    return QStringLiteral(".las");
}

} // namespace

QString batchTarget(const QString& source, const QString& folder, TargetFormat format)
{
    const QLatin1String ending(".kdr");
    QString name = QFileInfo(source).fileName();
    // Takes off one ending at most: "Scan.KDR" becomes "Scan.las" and "a.kdr.kdr" becomes
    // "a.kdr.las". The strict comparison turns ".kdr" into ".kdr.las".
    if (name.size() > ending.size() && name.endsWith(ending, Qt::CaseInsensitive))
        name.chop(ending.size());
    return QDir(folder).filePath(name + endingOf(format));
}

namespace {

// The system is asked once per path; the batch compares every path with every other.
QVector<FileIdentity> identitiesOf(const QStringList& paths)
{
    QVector<FileIdentity> identities;
    identities.reserve(paths.size());
    for (const QString& path : paths)
        identities.append(fileIdentity(path));
    return identities;
}

} // namespace

QString batchClash(const QStringList& sources, const QStringList& targets, const QStringList& pictures)
{
    const QVector<FileIdentity> source = identitiesOf(sources);
    const QVector<FileIdentity> target = identitiesOf(targets);
    const QVector<FileIdentity> picture = identitiesOf(pictures);
    for (int i = 0; i < target.size(); ++i) {
        // Looking only at earlier targets checks each pair once and names the earlier source
        // first.
        for (int j = 0; j < i; ++j) {
            if (isSameFile(target[i], target[j]))
                return QStringLiteral("%1 and %2 would both be written to %3")
                    .arg(quoted(sources.at(j)), quoted(sources.at(i)), quoted(targets.at(i)));
        }
        // Includes the target's own source, so converting a file onto itself is caught here.
        for (int k = 0; k < source.size(); ++k) {
            if (isSameFile(target[i], source[k]))
                return QStringLiteral("the target %1 of %2 is the source %3")
                    .arg(quoted(targets.at(i)), quoted(sources.at(i)), quoted(sources.at(k)));
        }
    }
    // The four names go in through one arg() call, so a "%2" inside a file name is not taken for a
    // placeholder.
    const QString over = QStringLiteral("--preview would write the picture %1 of %2 over the %3 %4");
    for (int i = 0; i < picture.size(); ++i) {
        // One index serves sources and targets alike, which relies on the two lists being equally
        // long.
        for (int k = 0; k < source.size(); ++k) {
            if (isSameFile(picture[i], source[k]))
                return over.arg(quoted(pictures.at(i)), quoted(sources.at(i)), QStringLiteral("source"),
                                quoted(sources.at(k)));
            if (isSameFile(picture[i], target[k]))
                return over.arg(quoted(pictures.at(i)), quoted(sources.at(i)), QStringLiteral("target"),
                                quoted(targets.at(k)));
        }
        for (int j = 0; j < i; ++j) {
            if (isSameFile(picture[i], picture[j]))
                return QStringLiteral("--preview would write the pictures of %1 and %2 both to %3")
                    .arg(quoted(sources.at(j)), quoted(sources.at(i)), quoted(pictures.at(i)));
        }
    }
    return QString();
}
