#pragma once

#include "PreviewPicture.h"
#include "PreviewSample.h"

#include <QString>

#include <cstdio>
#include <optional>

// What --preview adds to a conversion: the sample the run keeps of its
// records, the picture prepared while it runs, and the picture drawn and
// written beside the target once it has ended. Only a run that finished its
// target (outcomes 0 and 5) gets a picture; after any other outcome no file
// is written and an older picture of that name stays as it was.
class CloudPicture {
public:
    explicit CloudPicture(const QString& target);

    // Why the picture of `target` cannot be written where it would go (over
    // the target or the source, beside a target that is not a regular file,
    // which has no place beside it, or over a file that is not a regular one,
    // such as a folder), or an empty string.
    static QString clash(const QString& source, const QString& target);

    PreviewSample* sample() { return &*records; }
    // The sample of the points a run with --moving withheld or left out,
    // drawn over the cloud in a colour of their own.
    PreviewSample* movingSample() { return &*movingRecords; }
    // The run withheld (or with `dropped`, left out) `points` moving points.
    void noteMoving(quint64 points, bool dropped);

    // Draws what does not depend on the cloud; done while the run goes.
    void prepare();

    // After a run that ended with `code`: draws and writes the picture of a
    // finished run and says so on `stream` (failures also when `quiet`).
    // Returns the exit status: `code`, or 2 when the picture of a finished run
    // cannot be written.
    int finish(int code, bool quiet, std::FILE* stream);

    // What a run that ended without a picture says on `stream`, unless `quiet`.
    static void sayNotDrawn(bool quiet, std::FILE* stream);

private:
    QString targetPath;
    QString picturePath;
    // Both are given back once the picture has been drawn.
    std::optional<PreviewSample> records;
    std::optional<PreviewSample> movingRecords;
    // Set by noteMoving: what the picture's caption says of them.
    QString movingNote;
    std::optional<preview::Picture> picture;
};
