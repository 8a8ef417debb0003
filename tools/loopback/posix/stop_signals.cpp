/*
 * Blocks SIGTERM and SIGINT in the caller and its later threads, ignores SIGPIPE, and lets one
 * thread wait for either stop signal with sigwait.
 */
#include "posix/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>

namespace zor::loopback {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void blockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void waitForStopSignal() {
    const sigset_t set = stopSignals();
    int received = 0;
    // sigwait only works because blockStopSignals ran first; unblocked, the signal would take its
    // default action.
    sigwait(&set, &received);
}

}  // namespace zor::loopback
