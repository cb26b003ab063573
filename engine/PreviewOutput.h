#pragma once

#include "PointOutput.h"

#include <memory>

class PreviewSample;

// An output that passes everything on to another and keeps a sample of the
// records it took, for a picture of the cloud: the records are read once,
// on their way to the target, before the target may hand them to another
// thread. The sample starts afresh at open(), follows
// take-backs, and gets the header values when the target is finished.
class PreviewOutput : public PointOutput {
public:
    PreviewOutput(std::unique_ptr<PointOutput> target, PreviewSample& sample);

    bool open() override;
    bool append(const unsigned char* records, qint64 count) override;
    bool takeBack(quint64 count) override;
    bool finish(const LasHeaderValues& values) override;
    bool flush() override;
    QString errorString() const override;
    StagingRoom lendRoom(qint64 stagedBefore) override;
    quint64 pointLimit() const override;

private:
    std::unique_ptr<PointOutput> inner;
    PreviewSample& sample;
};
