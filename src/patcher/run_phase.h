// Where an update run stands. The patcher writes it; the screens and the self-test read the
// same values, so this header needs nothing else of the patcher.
#pragma once

namespace zor {

enum class RunPhase : int {
    Idle = 0,
    Manifest = 1,     // fetching the manifest
    Checking = 2,     // comparing and hashing the game folder
    Downloading = 3,  // downloading files, or downloading and unpacking parts
    Done = 4,
    Failed = 5,
};

// A run is under way: a new start is refused and the screens show its progress.
constexpr bool runActive(RunPhase phase) {
    return phase == RunPhase::Manifest || phase == RunPhase::Checking ||
           phase == RunPhase::Downloading;
}

}  // namespace zor
