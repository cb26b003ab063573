/*
 * Hooks a blocking one-byte exchange over an inherited descriptor into the task's progress signal,
 * through one process-wide descriptor.
 */
#include "RunPacing.h"

#include "KdrToLasTask.h"

#include <atomic>
#include <cstdlib>

#include <unistd.h>

namespace {

std::atomic<int> paceFd{-1};

void pace()
{
    const int fd = paceFd.load();
    if (fd < 0)
        return;
    const char reached = 'p';
    char answer = 0;
    if (::write(fd, &reached, 1) != 1 || ::read(fd, &answer, 1) != 1) {
        paceFd.store(-1);
        ::close(fd);
    }
}

} // namespace

void attachRunPacing(KdrToLasTask* task)
{
    const char* fd = std::getenv("KDRTOLAS_PACE_FD");
    if (!fd)
        return;
    paceFd.store(std::atoi(fd));
    // Direct, so that pace() blocks the very thread that emits the value.
    QObject::connect(
        task, &KdrToLasTask::MsgConvertPercent, task, [](int) { pace(); }, Qt::DirectConnection);
}
