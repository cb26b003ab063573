#include "CloudPicture.h"

#include "FileName.h"
#include "Outcome.h"
#include "OutcomeMessage.h"
#include "PngFile.h"
#include "SameFile.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include "FileKind.h"
#endif

namespace {

void say(std::FILE* stream, const QString& line)
{
    // The line carries file names, so it is encoded the way they are. The flush makes it appear
    // before whatever is written next.
    std::fputs(encodeFileName(line + QLatin1Char('\n')).constData(), stream);
    std::fflush(stream);
}

} // namespace

CloudPicture::CloudPicture(const QString& target)
    : targetPath(target)
    , picturePath(preview::pathFor(target))
    , records(std::in_place)
    , movingRecords(std::in_place)
{
}

QString CloudPicture::clash(const QString& source, const QString& target)
{
    const QString picture = preview::pathFor(target);
    if (isSameFile(picture, target))
        return QStringLiteral("--preview would write its picture %1 over the target").arg(quoted(picture));
    if (isSameFile(picture, source))
        return QStringLiteral("--preview would write its picture %1 over the source").arg(quoted(picture));
#ifdef Q_OS_UNIX
    // A device, a FIFO or a folder has no picture beside it: "/dev/null.png"
    // would be a new file among the devices.
    const std::optional<file_kind::Kind> kind = file_kind::ofPath(target);
    if (kind && *kind != file_kind::Kind::Regular)
        return QStringLiteral("--preview needs a target that is a regular file: %1 is %2")
            .arg(quoted(target), file_kind::describe(*kind));
    // The picture is renamed into place at the end of the run: over a folder
    // that fails only after the whole conversion, and a FIFO or a device
    // would be replaced by the picture.
    const std::optional<file_kind::Kind> pictureKind = file_kind::ofPath(picture);
    if (pictureKind && *pictureKind != file_kind::Kind::Regular)
        return QStringLiteral("--preview would write its picture %1 over %2")
            .arg(quoted(picture), file_kind::describe(*pictureKind));
#endif
    return QString();
}

void CloudPicture::prepare()
{
    // Does its work once. finish() calls it again, so a caller that left it out still gets a
    // picture.
    if (!picture)
        picture.emplace();
}

void CloudPicture::sayNotDrawn(bool quiet, std::FILE* stream)
{
    if (!quiet)
        say(stream, QStringLiteral("no picture drawn: the conversion did not complete"));
}

void CloudPicture::noteMoving(quint64 points, bool dropped)
{
    movingNote = QStringLiteral("%1 moving points %2")
                     .arg(points)
                     .arg(dropped ? QStringLiteral("left out") : QStringLiteral("withheld"));
}

int CloudPicture::finish(int code, bool quiet, std::FILE* stream)
{
    const bool targetFinished = code == outcome::kComplete || code == outcome::kTooManyPoints;
    if (!targetFinished || !records || !records->finished()) {
        sayNotDrawn(quiet, stream);
        return code;
    }
    prepare();
    // The file's threads start first and take their buffers while the
    // picture is drawn.
    PngWriter png(picture->image().size());
    picture->draw(*records, QFileInfo(targetPath).fileName(), movingNote.isEmpty() ? nullptr : &*movingRecords,
                  movingNote);
    // The memory the drawing took is given back while the threads compress
    // the picture, not after the file is written.
    png.start(picture->image());
    picture->release();
    records.reset();
    movingRecords.reset();
    QString error;
    if (!png.finish(picturePath, error)) {
        say(stream,
            QStringLiteral("kdrtolas-cli: cannot write the picture %1: %2").arg(quoted(picturePath), error));
        return outcome::kTargetFailed;
    }
    if (!quiet)
        say(stream, QStringLiteral("picture of the cloud in %1").arg(quoted(picturePath)));
    return code;
}
