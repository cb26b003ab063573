#pragma once

#include <csignal>

#include <sys/resource.h>

// While it lives, no file this process writes, nor any that a program it
// starts writes, may grow past `bytes`: a write beyond that comes back short
// or fails with EFBIG. SIGXFSZ, which would end the writer, is ignored, which
// the programs it starts inherit too. Both are put back when it goes. A
// stand-in for a full disk on a regular file. Unix only.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &saved) != 0)
            return;
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        previous = std::signal(SIGXFSZ, SIG_IGN);
        set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        if (!set)
            std::signal(SIGXFSZ, previous);
    }
    ~FileSizeLimit()
    {
        if (!set)
            return;
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit holds: false when it could not be set.
    bool isSet() const { return set; }

private:
    rlimit saved{};
    void (*previous)(int) = SIG_DFL;
    bool set = false;
};
