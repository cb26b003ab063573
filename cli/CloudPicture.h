#pragma once

#include "PreviewPicture.h"
#include "PreviewSample.h"

#include <QString>

#include <cstdio>
#include <memory>
#include <optional>

// What --preview adds to a conversion: the sample the run keeps of its
// records, the picture prepared while it runs, and the picture drawn and
// written beside the target once it has ended. Only a run that finished its
// target (outcomes 0 and 5) gets a picture; after any other outcome no file
// is written and an older picture of that name stays as it was.
class CloudPicture {
public:
    CloudPicture(const QString& source, const QString& target);

    QString path() const { return picturePath; }

    // Why the picture cannot be written where it would go (over the target or
    // the source), or an empty string.
    QString clash() const;

    PreviewSample* sample() { return &records; }

    // Draws what does not depend on the cloud; done while the run goes.
    void prepare();

    // After a run that ended with `code`: draws and writes the picture of a
    // finished run and says so on `stream` (failures also when `quiet`).
    // Returns the exit status: `code`, or 2 when the picture of a finished run
    // cannot be written.
    int finish(int code, bool quiet, std::FILE* stream);

private:
    QString sourcePath;
    QString targetPath;
    QString picturePath;
    PreviewSample records;
    std::optional<preview::Picture> picture;
};
