// What a player may not do to the game's and the launcher's files, staged the same way on both
// systems: a file in use that cannot be removed, renamed or replaced, and code run with the
// player's rights rather than the tester's (CI runs the POSIX tests as root, who may write
// anywhere).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace zor::test {

// While the object lives, code run as the player (below) cannot remove, rename or replace the
// file, as when the running game holds it. Windows: the file is open without delete sharing.
// POSIX: its folder has no write permission, so nothing else in that folder can be added,
// removed or renamed either. An empty path holds nothing.
class FileInUse {
public:
    explicit FileInUse(const std::filesystem::path& file);
    ~FileInUse();
    FileInUse(const FileInUse&) = delete;
    FileInUse& operator=(const FileInUse&) = delete;

    bool held() const { return state_ != nullptr; }
    void release();

private:
    struct State;  // this system's hold on the file
    std::unique_ptr<State> state_;
};

// The system's code for a file in use that cannot be removed or replaced: EACCES on POSIX,
// the sharing violation on Windows.
int fileInUseCode();

// Gives every file and folder below `root` (and `root` itself) to the player, so code run as
// the player may change them: "nobody" when the tests run as root; nothing to do otherwise.
void handToPlayer(const std::filesystem::path& root);

// Runs `body` as the player and returns what it returned. POSIX: in a forked child without
// root's rights (as "nobody"), so only code that starts no threads before the fork belongs
// here. Windows: in this process, as the test's own user (an administrator's token cannot
// be given up from inside, and a file in use stops an administrator too).
bool runAsPlayer(const std::function<bool()>& body);

// For a program a test starts as the player: gives up root's rights before any thread starts.
// True when the process now runs as the player.
bool becomePlayer();

}  // namespace zor::test
