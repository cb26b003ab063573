/*
 * Runs a list of conversions side by side on one event loop and boils their outcomes down to one
 * status. startNext() takes jobs off the list in order and starts them while there is room; a
 * run's finished signal leads to ended(), which reports it, frees its slot and calls startNext()
 * again from the event loop. Jobs that never get a run, stopped or refused, go through ended()
 * directly. Both sides share the counters `nextJob`, `running` and `done`; when `done` reaches the
 * number of jobs, the loop that exec() waits in is left.
 */
#include "BatchConversion.h"

#include "Outcome.h"
#include "OutcomeMessage.h"
#include "RecordingSummary.h"
#include "RunReport.h"

#include <QThread>

#include <algorithm>

BatchConversion::BatchConversion(const QStringList& sources, const QStringList& targets, int parallelRuns,
                                 const RunOptions& runOptions, RunReport& runReport)
    : parallel(std::max(parallelRuns, 1))
    , options(runOptions)
    , report(runReport)
{
    // Sources and targets are paired by position, so `targets` needs at least as many entries as
    // `sources`.
    for (int i = 0; i < sources.size(); ++i) {
        auto* job = new Job;
        job->source = sources.at(i);
        job->target = targets.at(i);
        // The index is read once more by the run; headers only, and it gives
        // the bar its total and --strict its answer before anything is written.
        const RecordingSummary summary = summarizeRecording(job->source);
        job->indexed = summary.indexed;
        job->points = summary.points;
        job->tail = summary.tail;
        totalPoints += job->points;
        jobs.append(job);
    }
}

int BatchConversion::runsAtOnce(int asked, int recordings)
{
    // With 16 cores and 10 recordings, asking for 0 gives min(4, 32, 10) = 4 and asking for 50
    // gives 10. The outer max keeps the answer at 1 even for no recordings.
    const int cores = std::max(1, QThread::idealThreadCount());
    const int wanted = asked > 0 ? asked : std::max(1, cores / 4);
    return std::max(1, std::min({wanted, 2 * cores, recordings}));
}

BatchConversion::~BatchConversion()
{
    retired.clear();
    qDeleteAll(jobs);
}

int BatchConversion::exec()
{
    if (jobs.isEmpty())
        return 0;
    startNext();
    // When every job was refused, ended() has already called loop.exit(). An exit before exec()
    // has no effect, so entering the loop now would wait forever.
    if (done < jobs.size())
        loop.exec();
    for (const Job* job : jobs) {
        if (job->status != outcome::kComplete)
            return job->status;
    }
    return 0;
}

void BatchConversion::stop()
{
    // Set before startNext() below, which then ignores the limit and ends every job still waiting
    // as stopped. A status below 0 marks a job that has not ended.
    stopping = true;
    for (Job* job : jobs) {
        if (job->run && job->status < 0)
            job->run->stop();
    }
    startNext();
}

void BatchConversion::startNext()
{
    while (nextJob < jobs.size() && (running < parallel || stopping)) {
        // Advanced before the job is handled, because ended() calls startNext() again for a job
        // without a run. The nested call then goes on with the following job, and this loop finds
        // those already taken.
        const int index = nextJob++;
        Job& job = *jobs[index];
        if (stopping) {
            ended(index, outcome::kStopped);
            continue;
        }
        if (options.strict && job.tail.bytes > 0) {
            report.warn(tailWarning(job.tail, job.source));
            ended(index, -outcome::kSourceDamaged);
            continue;
        }
        // Per-run options reach each run here.
        if (options.preview) {
            // The picture comes before the run, which is given pointers to the samples the picture
            // owns.
            job.picture = std::make_unique<CloudPicture>(job.target);
            job.picture->prepare();
        }
        job.run = std::make_unique<ConversionRun>(job.source, job.target, nullptr,
                                                  job.picture ? job.picture->sample() : nullptr, options.output,
                                                  job.picture ? job.picture->movingSample() : nullptr);
        connect(job.run.get(), &ConversionRun::progressed, this, [this, index](int percent) {
            // The 5 after indexing is the task's, before any frame.
            Job& current = *jobs[index];
            // Progress can only rise, and a report arriving after ended() has moved the run away
            // is dropped.
            if (percent >= 1 && percent <= 100 && percent > current.percent && current.run) {
                current.percent = percent;
                showProgress();
            }
        });
        connect(job.run.get(), &ConversionRun::finished, this, [this, index](int code) { ended(index, code); });
        ++running;
        job.run->start();
    }
}

// A negative code is a run refused before it began (--strict), which ends
// with that outcome and a line of its own.
void BatchConversion::ended(int index, int code)
{
    Job& job = *jobs[index];
    const bool refused = code < 0;
    const int outcomeCode = refused ? -code : code;
    QString reason;
    RecordingTail tail;
    // Without a run nothing was added to `running`, so nothing is taken off.
    if (job.run) {
        reason = job.run->failureReason();
        tail = job.run->trailingBytes();
        --running;
    }
    // A failed or stopped run counts as fully worked off too, or the bar could not reach its end.
    job.percent = 100;
    if (tail.bytes > 0)
        report.warn(tailWarning(tail, job.source));
    if (refused) {
        report.runEnded(outcomeCode, strictRefusal(job.source, job.target));
        job.status = outcomeCode;
        if (options.preview) {
            report.clearBar();
            CloudPicture::sayNotDrawn(options.quiet, stderr);
            report.redraw();
        }
    } else if (!job.run) {
        report.runEnded(outcomeCode, notBegunMessage(job.source, job.target));
        job.status = outcomeCode;
    } else {
        if (options.output.moving != OutputOptions::MovingPoints::Keep
            && (outcomeCode == outcome::kComplete || outcomeCode == outcome::kTooManyPoints))
            report.note(movingMessage(options.output.moving, job.run->movingJudged(), job.run->movingPoints(),
                                      job.target));
        report.runEnded(outcomeCode,
                        outcomeMessage(outcomeCode, job.source, job.target, job.run->pointsWritten(), reason));
        job.status = outcomeCode;
        if (job.picture) {
            report.clearBar();
            if (job.run->movingJudged())
                job.picture->noteMoving(job.run->movingPoints(),
                                        options.output.moving == OutputOptions::MovingPoints::Drop);
            // Drawing can turn a completed conversion into a failure: finish() returns
            // kTargetFailed when the picture cannot be written. The bar is cleared first because
            // finish() prints to stderr itself.
            job.status = job.picture->finish(outcomeCode, options.quiet, stderr);
            job.picture.reset();
            report.redraw();
        }
        // The recording changed between the batch's look at it and the run.
        if (options.strict && job.status == outcome::kComplete && tail.bytes > 0)
            job.status = outcome::kSourceDamaged;
    }
    ++done;
    showProgress();
    if (done == jobs.size()) {
        // The last run is only parked in `retired` and destroyed with the batch, as no queued call
        // follows.
        loop.exit(0);
        if (job.run)
            retired.push_back(std::move(job.run));
        return;
    }
    if (!job.run) {
        startNext();
        return;
    }
    // Called from the run's own slot: it is destroyed, and the next one
    // started, once that slot has returned.
    retired.push_back(std::move(job.run));
    QMetaObject::invokeMethod(
        this,
        [this] {
            retired.clear();
            startNext();
        },
        Qt::QueuedConnection);
}

void BatchConversion::showProgress()
{
    // Avoids a division by zero below when no recording has any points.
    if (totalPoints == 0)
        return;
    // Weighs each run by its points: 1000 points at 50% and 3000 at 100% make 3500 of 4000, shown
    // as 87.
    quint64 converted = 0;
    for (const Job* job : jobs)
        converted += job->points * static_cast<quint64>(job->percent) / 100;
    report.progress(static_cast<int>(std::min<quint64>(100, converted * 100 / totalPoints)));
}
