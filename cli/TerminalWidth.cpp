/*
 * Asks the descriptor for its width anew on every call and after each SIGWINCH received.
 */
#include "TerminalWidth.h"

#include "SignalPipe.h"

#include <csignal>

#include <sys/ioctl.h>

namespace {

constexpr int kDefaultColumns = 80;

} // namespace

TerminalWidth::TerminalWidth(int fd, QObject* parent)
    : QObject(parent)
    , terminalFd(fd)
{
    auto* resizes = new SignalPipe({SIGWINCH}, SignalPipe::Ignored::Caught, this);
    // Resizes in quick succession may arrive as one; measuring here reports the latest width.
    connect(resizes, &SignalPipe::received, this, [this] { emit changed(columns()); });
}

int TerminalWidth::columns() const
{
    winsize size{};
    if (::ioctl(terminalFd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return kDefaultColumns;
    return size.ws_col;
}
