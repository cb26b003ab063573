/*
 * Wraps another point output: every call goes to the inner one, while the sample follows the
 * records it accepts. Appending samples first and undoes that on failure; taking back and
 * finishing touch the sample only after the inner output succeeds.
 */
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
    // Read before the target has them: it may hand them to a thread that
    // reuses their memory once it is done.
    const std::uint64_t before = sample.recordsSeen();
    sample.add(records, count);
    if (inner->append(records, count))
        return true;
    // With 100 records seen before and 50 refused, the sample returns to 100 seen; a stride that
    // add() doubled stays doubled.
    sample.keepFirst(before);
    return false;
}

bool PreviewOutput::takeBack(quint64 count)
{
    if (!inner->takeBack(count))
        return false;
    // The count is the total kept from the start of the run, not the number removed.
    sample.keepFirst(count);
    return true;
}

bool PreviewOutput::finish(const LasHeaderValues& values)
{
    if (!inner->finish(values))
        return false;
    // Reached only on success, so finished() stays false after a failed finish.
    sample.finish(values);
    return true;
}

bool PreviewOutput::flush()
{
    return inner->flush();
}

StagingRoom PreviewOutput::lendRoom(qint64 stagedBefore)
{
    // The same pointer must later reach the inner append(), which recognises its own room.
    return inner->lendRoom(stagedBefore);
}

quint64 PreviewOutput::pointLimit() const
{
    return inner->pointLimit();
}

QString PreviewOutput::errorString() const
{
    return inner->errorString();
}
