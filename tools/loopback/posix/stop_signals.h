// For the servers that run until they are told to stop: SIGTERM and SIGINT are blocked in
// the calling thread, and so in every thread it starts afterwards, and waited for in one
// place; SIGPIPE is ignored, so a write to a peer that left fails instead of ending the
// process.
#pragma once

namespace zor::loopback {

// Call first in main, before any thread starts.
void blockStopSignals();
// Returns when SIGTERM or SIGINT arrives.
void waitForStopSignal();

}  // namespace zor::loopback
