/*
 * Blocks a worker thread inside a directly connected slot until another thread lets it go.
 * holdNext arms the gate, onProgress waits at the first fitting value and wakes awaitHeld, and
 * release or shutDown clears `held`. One mutex guards the flags, since both threads use them.
 */
#include "WorkerGate.h"

#include "KdrToLasTask.h"

#include <chrono>

namespace {

constexpr auto kHangLimit = std::chrono::minutes(4);

} // namespace

void WorkerGate::holdNext()
{
    const std::lock_guard<std::mutex> lock(mutex);
    armed = true;
    over = false;
    missed = false;
    // Between its first value and its outcome a run counts as going on, and that outcome must pass
    // first.
    outcomesToHold = firstOfRun ? 0 : 1;
}

bool WorkerGate::awaitHeld()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, kHangLimit, [this] { return held || missed; });
    return held;
}

void WorkerGate::release()
{
    const std::lock_guard<std::mutex> lock(mutex);
    held = false;
    changed.notify_all();
}

void WorkerGate::shutDown()
{
    const std::lock_guard<std::mutex> lock(mutex);
    over = true;
    armed = false;
    held = false;
    changed.notify_all();
}

int WorkerGate::outcomes()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return outcomeCount;
}

void WorkerGate::onProgress(int percent)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Read before it is cleared: a run's first value, 5, lies within 1 to 99 too and must not
    // hold.
    const bool fromPass = !firstOfRun;
    firstOfRun = false;
    if (!armed || over || !fromPass || outcomesToHold > 0 || percent < 1 || percent > 99)
        return;
    armed = false;
    held = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
}

void WorkerGate::onOutcome(int)
{
    const std::lock_guard<std::mutex> lock(mutex);
    ++outcomeCount;
    firstOfRun = true;
    if (armed && outcomesToHold > 0) {
        --outcomesToHold;
    } else if (armed) {
        missed = true;
        changed.notify_all();
    }
}

GatedApplication::GatedApplication(int& argc, char** argv, WorkerGate& gate)
    : QApplication(argc, argv)
    , workerGate(gate)
{
}

bool GatedApplication::notify(QObject* receiver, QEvent* event)
{
    if (event->type() == QEvent::MetaCall) {
        if (auto* task = qobject_cast<KdrToLasTask*>(receiver)) {
            // Direct makes the slot block the emitting thread; unique keeps a second run from
            // connecting again and counting outcomes twice.
            const auto direct = static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection);
            connect(task, &KdrToLasTask::MsgConvertPercent, &workerGate, &WorkerGate::onProgress, direct);
            connect(task, &KdrToLasTask::MsgConvertError, &workerGate, &WorkerGate::onOutcome, direct);
        }
    }
    return QApplication::notify(receiver, event);
}
