#include "RunPacer.h"

#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace {

// When KDRTOLAS_PACE_FD names an inherited socket, a run stops at each of its
// progress values (and, with KDRTOLAS_PACE_INDEXING set, before its recording
// is indexed), writes one byte ('p', 'i') to the socket and goes on once the
// test answers with one byte. A closed socket lets everything pass from then
// on. CliPacer is the test's end.
class SocketRunPacer : public RunPacer {
public:
    SocketRunPacer(int socket, bool holdIndexing)
        : fd(socket)
        , indexing(holdIndexing)
    {
    }

    void beforeIndexing() override
    {
        if (indexing)
            stop('i');
    }

    void atProgress(int) override { stop('p'); }

private:
    void stop(char reached)
    {
        // The runs of a batch stop one at a time.
        const std::lock_guard<std::mutex> lock(mutex);
        char answer = 0;
        if (fd >= 0 && (::write(fd, &reached, 1) != 1 || ::read(fd, &answer, 1) != 1)) {
            ::close(fd);
            fd = -1;
        }
    }

    std::mutex mutex;
    int fd;
    const bool indexing;
};

// Installed before main runs, so that every run the converter makes is paced.
const bool installed = [] {
    const char* fd = std::getenv("KDRTOLAS_PACE_FD");
    if (!fd)
        return false;
    static SocketRunPacer pacer(std::atoi(fd), std::getenv("KDRTOLAS_PACE_INDEXING") != nullptr);
    RunPacer::install(&pacer);
    return true;
}();

} // namespace
