// A handle without delete sharing for a file in use; the test's own user is the player.
#include "support/player_rights.h"

#include <windows.h>

namespace zor::test {

struct FileInUse::State {
    HANDLE handle;
};

FileInUse::FileInUse(const std::filesystem::path& file) {
    if (file.empty()) return;
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) state_ = std::make_unique<State>(State{handle});
}

FileInUse::~FileInUse() { release(); }

void FileInUse::release() {
    if (state_) CloseHandle(state_->handle);
    state_.reset();
}

int fileInUseCode() { return ERROR_SHARING_VIOLATION; }

void handToPlayer(const std::filesystem::path&) {}

bool runAsPlayer(const std::function<bool()>& body) { return body(); }

bool becomePlayer() { return true; }

}  // namespace zor::test
