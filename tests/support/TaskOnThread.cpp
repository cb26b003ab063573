/*
 * Runs a conversion task and collects its progress values and outcomes in order, either directly
 * on the calling thread or on a worker thread. With a worker, requests reach the task as queued
 * signals and its answers come back queued to the recorder, so the test thread must process events
 * to see them. The pacer works beside those queues: it blocks the worker inside a slot or a signal
 * emission until the test thread releases it, under one mutex.
 */
#include "TaskOnThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <chrono>

namespace {

// Four minutes, the limit for both waiting on the pacer and waiting on events.
constexpr int kHangLimitMs = 240000;

} // namespace

QString describe(const TaskRun& run)
{
    QStringList parts;
    for (const TaskSignal& s : run)
        parts << (s.outcome ? QStringLiteral("-> %1").arg(s.value) : QString::number(s.value));
    return parts.join(QLatin1Char(' '));
}

QStringList eventLines(const TaskRun& run)
{
    QStringList lines;
    for (const TaskSignal& s : run)
        lines << (s.outcome ? QStringLiteral("outcome %1") : QStringLiteral("progress %1")).arg(s.value);
    return lines;
}

// An outcome closes the current run, so the signals 5, 10, -> 0, 5 give one run of three, and the
// last 5 is dropped.
QVector<TaskRun> SignalRecorder::runs() const
{
    QVector<TaskRun> split;
    TaskRun current;
    for (const TaskSignal& s : received) {
        current.append(s);
        if (s.outcome) {
            split.append(current);
            current.clear();
        }
    }
    return split;
}

void SignalRecorder::percent(int value)
{
    received.append({false, value});
}

void SignalRecorder::outcome(int code)
{
    received.append({true, code});
    ++outcomes;
}

void Pacer::holdAt(int index)
{
    const std::lock_guard<std::mutex> lock(mutex);
    seen = 0;
    holdIndex = index;
}

// Returns at once if the worker is already held. It blocks without processing events, so signals
// queued for the recorder stay undelivered meanwhile.
bool Pacer::awaitHeld()
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kHangLimitMs), [this] { return held; });
}

// Lets go only a worker that is held now; a hold reached later still blocks. Call it after
// awaitHeld.
void Pacer::release()
{
    const std::lock_guard<std::mutex> lock(mutex);
    held = false;
    changed.notify_all();
}

void Pacer::shutDown()
{
    const std::lock_guard<std::mutex> lock(mutex);
    over = true;
    held = false;
    holdIndex = -1;
    changed.notify_all();
}

void Pacer::holdHere()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (over)
        return;
    // Set before waiting, so awaitHeld can see it; the wait gives up the mutex, which release
    // needs.
    held = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
}

void Pacer::onProgress()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Compares before counting, so index 0 matches the first value after holdAt.
    if (seen++ != holdIndex || over)
        return;
    // Makes the hold happen once: `seen` never equals -1, so later values pass.
    holdIndex = -1;
    held = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
}

TaskOnThread::TaskOnThread(const QString& source, const QString& target)
    : task(new KdrToLasTask)
{
    task->SetSourceFile(source);
    task->SetDstFile(target);
    task->moveToThread(&thread);
    // A direct connection runs the pacer on the worker, inside the emission. It is connected
    // before the recorder, so a value the worker is held at has not yet been queued for the
    // recorder.
    QObject::connect(
        task, &KdrToLasTask::MsgConvertPercent, task, [this](int) { pacer.onProgress(); }, Qt::DirectConnection);
    QObject::connect(task, &KdrToLasTask::MsgConvertPercent, &recorder, &SignalRecorder::percent,
                     Qt::QueuedConnection);
    QObject::connect(task, &KdrToLasTask::MsgConvertError, &recorder, &SignalRecorder::outcome,
                     Qt::QueuedConnection);
    QObject::connect(&requester, &StartRequester::MsgStartConvert, task, &KdrToLasTask::MsgStartConvertHandle,
                     Qt::QueuedConnection);
    // Connected before the thread starts, so that the worker reads nothing
    // the test thread made after it.
    QObject::connect(
        &requester, &StartRequester::holdWorker, task, [this] { pacer.holdHere(); }, Qt::QueuedConnection);
    thread.start();
}

TaskOnThread::~TaskOnThread()
{
    // A failed check may leave the worker held; it must still finish.
    pacer.shutDown();
    // Called directly, since a queued call would wait behind a conversion occupying the worker's
    // loop.
    task->StopConvert();
    thread.quit();
    // The task may be deleted from this thread only once its own thread has ended.
    thread.wait();
    delete task;
}

bool TaskOnThread::holdIdle()
{
    // Queued behind earlier start requests, so the hold begins after they return. The caller must
    // then call release.
    emit requester.holdWorker();
    return pacer.awaitHeld();
}

bool TaskOnThread::awaitOutcomes(int count)
{
    return waitUntil([this, count] { return recorder.outcomes >= count; });
}

bool TaskOnThread::waitUntil(const std::function<bool()>& condition)
{
    // The timer only makes sure the loop wakes to look at the hang limit.
    QTimer wake;
    wake.start(1000);
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > kHangLimitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

TaskRun runTask(KdrToLasTask& task)
{
    TaskRun run;
    const QMetaObject::Connection progress
        = QObject::connect(&task, &KdrToLasTask::MsgConvertPercent, [&run](int v) {
              run.append({false, v});
          });
    const QMetaObject::Connection outcome = QObject::connect(&task, &KdrToLasTask::MsgConvertError, [&run](int c) {
        run.append({true, c});
    });
    // Runs the whole conversion before returning, with the lambdas called directly. They refer to
    // the local `run`, so both are disconnected before it goes out of scope.
    task.MsgStartConvertHandle();
    QObject::disconnect(progress);
    QObject::disconnect(outcome);
    return run;
}

TaskRun runTaskHere(const QString& source, const QString& target)
{
    KdrToLasTask task;
    task.SetSourceFile(source);
    task.SetDstFile(target);
    return runTask(task);
}
