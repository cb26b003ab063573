#include "PreviewOutput.h"

#include "PreviewSample.h"

#include <utility>

PreviewOutput::PreviewOutput(std::unique_ptr<PointOutput> target, PreviewSample& previewSample)
    : inner(std::move(target))
    , sample(previewSample)
{
}

bool PreviewOutput::open()
{
    sample.clear();
    return inner->open();
}

bool PreviewOutput::append(const unsigned char* records, qint64 count)
{
    if (!inner->append(records, count))
        return false;
    sample.add(records, count);
    return true;
}

bool PreviewOutput::takeBack(quint64 count)
{
    if (!inner->takeBack(count))
        return false;
    sample.keepFirst(count);
    return true;
}

bool PreviewOutput::finish(const LasHeaderValues& values)
{
    if (!inner->finish(values))
        return false;
    sample.finish(values);
    return true;
}

quint64 PreviewOutput::pointLimit() const
{
    return inner->pointLimit();
}

QString PreviewOutput::errorString() const
{
    return inner->errorString();
}
