#pragma once

#include "PointOutput.h"
#include "TargetFile.h"

#include <QFile>
#include <QString>

// A LAS file: a 227-byte placeholder at open, the records appended behind it
// with checked writes, the header written over the placeholder at finish.
class LasOutput : public PointOutput {
public:
    LasOutput(QFile& target, QString targetPath, const QFile& source);

    bool open() override;
    bool append(const unsigned char* records, qint64 count) override;
    bool takeBack(quint64 count) override;
    bool finish(const LasHeaderValues& values) override;
    QString errorString() const override;

private:
    TargetFile target;
};
