#include "CloudPicture.h"

#include "Outcome.h"
#include "PngFile.h"

#include <QFileInfo>

namespace {

bool samePlace(const QString& a, const QString& b)
{
    const QFileInfo first(a), second(b);
    if (first.absoluteFilePath() == second.absoluteFilePath())
        return true;
    return first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

void say(std::FILE* stream, const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

} // namespace

CloudPicture::CloudPicture(const QString& source, const QString& target)
    : sourcePath(source)
    , targetPath(target)
    , picturePath(preview::pathFor(target))
{
}

QString CloudPicture::clash() const
{
    if (samePlace(picturePath, targetPath))
        return QStringLiteral("--preview would write its picture %1 over the target").arg(quoted(picturePath));
    if (samePlace(picturePath, sourcePath))
        return QStringLiteral("--preview would write its picture %1 over the source").arg(quoted(picturePath));
    return QString();
}

void CloudPicture::prepare()
{
    if (!picture)
        picture.emplace();
}

int CloudPicture::finish(int code, bool quiet, std::FILE* stream)
{
    const bool targetFinished = code == outcome::kComplete || code == outcome::kTooManyPoints;
    if (!targetFinished || !records.finished()) {
        if (!quiet)
            say(stream, QStringLiteral("no picture drawn: the conversion did not complete"));
        return code;
    }
    prepare();
    picture->draw(records, QFileInfo(targetPath).fileName());
    QString error;
    if (!writePng(picture->image(), picturePath, error)) {
        say(stream,
            QStringLiteral("kdrtolas-cli: cannot write the picture %1: %2").arg(quoted(picturePath), error));
        return outcome::kTargetFailed;
    }
    if (!quiet)
        say(stream, QStringLiteral("picture of the cloud in %1").arg(quoted(picturePath)));
    return code;
}
