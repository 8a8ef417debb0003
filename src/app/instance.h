// One launcher per user session. The first start holds an exclusive lock until shutdown and
// listens for "show yourself" requests; a second start asks the first to come to the front
// and ends. A start made by the self-update waits for the old process to let go.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

namespace zor {

struct InstanceTiming {
    int handOverTries = 20;
    std::chrono::milliseconds handOverPause{150};
    std::chrono::milliseconds updatedWait{15000};
    std::chrono::milliseconds updatedPoll{100};
};

enum class InstanceClaim {
    Owner,       // this process is the launcher
    HandedOver,  // another launcher runs (asked to show itself, or not found in time)
    GaveUp,      // "--updated": the previous launcher did not end in time
};

class SingleInstance {
public:
    // `folder` keeps launchers apart: those given the same folder are one instance. Empty:
    // the system's place for this user session (tests give a folder of their own).
    explicit SingleInstance(const std::filesystem::path& folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    InstanceClaim claim(bool updated, const InstanceTiming& timing = {});

    // Owner only, polled by the UI thread: true when one or more show requests arrived
    // since the last call.
    bool takeShowRequest();

    // Lets the next launcher in (shutdown); also done by the destructor.
    void release();

private:
    struct State;  // the system's lock and show channel
    std::unique_ptr<State> state_;
};

}  // namespace zor
