#pragma once

#include "BackgroundWriter.h"
#include "PointOutput.h"
#include "TargetFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <limits>

// A LAS 1.4 file with point format 7: a zero placeholder for the header and
// the WKT record at open, the records turned into format 7 and appended with
// checked writes, the head written over the placeholder at finish. The
// records are turned into format 7 on the pass's writing thread and written
// by a thread of their own, so that turning the next ones and writing the
// last ones overlap.
class Las14Output : public PointOutput {
public:
    // `wkt` empty: no coordinate system record.
    Las14Output(QFile& target, QString targetPath, const QFile& source, QByteArray wkt);

    bool open() override;
    bool append(const unsigned char* records, qint64 count) override;
    bool takeBack(quint64 count) override;
    bool finish(const LasHeaderValues& values) override;
    bool flush() override;
    QString errorString() const override;
    // The count is 64-bit: no limit.
    quint64 pointLimit() const override { return std::numeric_limits<quint64>::max(); }

private:
    TargetFile target;
    const QByteArray wkt;
    const qint64 headSize;
    // The format 7 records of the writes in hand.
    BackgroundWriter writer;
};
