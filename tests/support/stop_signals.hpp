// Serving until SIGTERM or SIGINT, for the stand-alone loopback services.
#pragma once

#include <signal.h>

#include <tuple>

namespace daybrim::test {

// Blocks SIGTERM and SIGINT in the calling thread. Call it before any thread starts, so every
// thread inherits the mask and only waitForStopSignal receives them.
inline sigset_t blockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

// Returns once one of the blocked stop signals has arrived.
inline void waitForStopSignal(const sigset_t& stopSignals)
{
    int received = 0;
    std::ignore = sigwait(&stopSignals, &received);  // either signal, or a failed wait, means stop
}

}  // namespace daybrim::test
