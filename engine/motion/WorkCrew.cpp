/*
 * Shares the numbered parts of one job between helper threads and the caller. begin() sets up the
 * counters under the mutex and wakes the helpers, which claim parts in serve() through takePart().
 * awaitParts() claims them the same way, so a job completes even with no helpers.
 */
#include "WorkCrew.h"

#include <QThread>

#include <algorithm>

namespace motion {

WorkCrew::WorkCrew(int helpers)
{
    threads.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i)
        threads.emplace_back([this] { serve(); });
}

WorkCrew::~WorkCrew()
{
    finish();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        over = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

int WorkCrew::helpersForThisMachine()
{
    return std::min(QThread::idealThreadCount(), 8) - 1;
}

bool WorkCrew::takePart(std::unique_lock<std::mutex>& lock)
{
    if (nextPart >= partCount)
        return false;
    const int part = nextPart++;
    // Unlocked so that other threads can claim parts meanwhile; `job` stays put because finish()
    // waits for this part before clearing it.
    lock.unlock();
    job(part);
    lock.lock();
    partDone[static_cast<std::size_t>(part)] = 1;
    // With parts 0 and 2 done this stands at 1; when part 1 ends it jumps to 3.
    const int before = doneBelow;
    while (doneBelow < partCount && partDone[static_cast<std::size_t>(doneBelow)])
        ++doneBelow;
    if (doneBelow != before)
        changed.notify_all();
    return true;
}

void WorkCrew::serve()
{
    std::unique_lock<std::mutex> lock(mutex);
    long seen = generation;
    for (;;) {
        changed.wait(lock, [this, &seen] { return over || (generation != seen && nextPart < partCount); });
        if (over)
            return;
        seen = generation;
        while (takePart(lock)) {}
    }
}

void WorkCrew::begin(int parts, std::function<void(int part)> work)
{
    finish();
    std::unique_lock<std::mutex> lock(mutex);
    job = std::move(work);
    partCount = std::max(parts, 0);
    nextPart = 0;
    partDone.assign(static_cast<std::size_t>(partCount), 0);
    doneBelow = 0;
    ++generation;
    if (!threads.empty())
        changed.notify_all();
}

void WorkCrew::awaitParts(int end)
{
    std::unique_lock<std::mutex> lock(mutex);
    end = std::min(end, partCount);
    while (doneBelow < end) {
        // The caller may take a part beyond `end` while helpers still run earlier ones, and sleeps
        // only when none is left to claim.
        if (!takePart(lock))
            changed.wait(lock, [this, end] { return doneBelow >= end; });
    }
}

void WorkCrew::finish()
{
    awaitParts(partCount);
    const std::lock_guard<std::mutex> lock(mutex);
    // Releases whatever the job captured.
    job = nullptr;
}

void WorkCrew::forEach(int parts, std::function<void(int part)> work)
{
    begin(parts, std::move(work));
    finish();
}

} // namespace motion
