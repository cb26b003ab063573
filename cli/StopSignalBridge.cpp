/*
 * Passes the first SIGINT or SIGTERM on as stopRequested, and lets a scope hold both back from its
 * thread.
 */
#include "StopSignalBridge.h"

#include "SignalPipe.h"

#include <pthread.h>

namespace {

// Keep in step with the list given to SignalPipe below.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

StopSignalBridge::StopSignalBridge(QObject* parent)
    : QObject(parent)
    , pipe(new SignalPipe({SIGINT, SIGTERM}, SignalPipe::Ignored::StayIgnored, this))
{
    connect(pipe, &SignalPipe::received, this, &StopSignalBridge::takeSignal);
}

void StopSignalBridge::takeSignal()
{
    emit stopRequested();
    // Only now that the stop has been passed on may a second signal kill.
    pipe->restorePreviousActions();
}

StopSignalsBlocked::StopSignalsBlocked()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask);
}

StopSignalsBlocked::~StopSignalsBlocked()
{
    // Restores the saved mask rather than unblocking both, so a signal blocked beforehand stays
    // blocked.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}
