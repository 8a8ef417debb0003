// What the screens show and what their buttons do, as plain functions of the state.
// The drawing code calls these; nothing here knows the GUI library.
#pragma once

#include "patcher/run_phase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zor {

// One frame's copy of the patcher's counters and texts.
struct PatcherView {
    RunPhase phase = RunPhase::Idle;
    std::uint64_t bytesChecked = 0;
    std::uint64_t bytesToCheck = 0;
    std::uint64_t bytesDownloaded = 0;
    std::uint64_t bytesToDownload = 0;
    bool downloadIsUpperBound = false;  // some files counted at their raw size
    std::uint64_t itemsTotal = 0;
    std::uint64_t itemsDone = 0;
    std::uint64_t partsFetched = 0;
    bool packsMode = false;
    std::string currentItem;
    std::string installedVersion;
    std::string errorText;
    std::string manifestVersion;
    std::uint64_t manifestTotalSize = 0;
};

// Nothing installed yet: packed parts are offered, or there is no installed version and
// about half the release or more is missing.
bool isFirstInstallation(const PatcherView& view);

struct PhaseDisplay {
    std::string status;
    float fraction = 0;
    std::string detail;   // already cut for the detail line
    bool failed = false;  // drawn with the red bar
};

// Status text, bar fraction and detail line. `now` is steady-clock seconds (the bar of
// phase 1 fills once a second); `speedText` is the speed line of the running download.
PhaseDisplay phaseDisplay(const PatcherView& view, double now, const std::string& speedText);

// A single blank when empty; "..." and the last 88 bytes when longer than 90 bytes.
std::string shortenDetail(std::string_view text);

// Drops leading folder names one at a time ("C:\Games\X" -> "...\Games\X" -> "...\X"),
// halving a single long name, until `fits` accepts the text; texts under 5 bytes stay.
std::string shortenFolder(std::string text, const std::function<bool(std::string_view)>& fits);

enum class PrimaryAction {
    None,
    Cancel,          // set the patcher's cancel flag
    Retry,           // check run
    Install,         // install run
    InstallAndPlay,  // install run, then the game
};

struct PrimaryButton {
    const char* caption = "";
    bool enabled = false;
    PrimaryAction action = PrimaryAction::None;
};

PrimaryButton primaryButton(const PatcherView& view, bool signedIn, bool serverOnline,
                            bool playBusy);

// What a pending "play after the update" does this frame.
enum class LaunchStep {
    Wait,       // the run goes on
    StartPlay,  // clear the flag and start the play task
    Drop,       // clear the flag
};

LaunchStep launchAfterUpdateStep(const PatcherView& view, bool signedIn, bool playBusy);

// The waiting line under the button while a play-after-update is pending; empty otherwise.
const char* launchWaitLine(RunPhase phase);

enum class StatusTone { Unknown, Online, Offline };

struct ServerStatusLine {
    std::string text;
    StatusTone tone = StatusTone::Unknown;
};

ServerStatusLine serverStatusLine(bool known, bool online, int players);

// Texture coordinates that crop a picture to cover a window without distortion.
struct CoverUv {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

CoverUv coverUv(float imageWidth, float imageHeight, float windowWidth, float windowHeight);

}  // namespace zor
