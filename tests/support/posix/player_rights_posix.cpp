// A folder without write permission for a file in use, and "nobody" for the player.
#include "support/player_rights.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zor::test {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

struct FileInUse::State {
    fs::path folder;
    mode_t mode = 0;
};

FileInUse::FileInUse(const fs::path& file) {
    if (file.empty()) return;
    State state{file.parent_path()};
    struct stat st {};
    if (::stat(state.folder.c_str(), &st) != 0) return;
    state.mode = st.st_mode & 07777;
    // Readable and searchable by every user, so the player still reaches the file.
    if (::chmod(state.folder.c_str(), 0555) != 0) return;
    state_ = std::make_unique<State>(std::move(state));
}

FileInUse::~FileInUse() { release(); }

void FileInUse::release() {
    if (state_) ::chmod(state_->folder.c_str(), state_->mode);
    state_.reset();
}

int fileInUseCode() { return EACCES; }

void handToPlayer(const fs::path& root) {
    if (::geteuid() != 0) return;
    ::lchown(root.c_str(), kNobody, kNobody);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec))
        ::lchown(it->path().c_str(), kNobody, kNobody);
}

bool becomePlayer() {
    // Without root's supplementary groups too, whose bits would still apply.
    return ::geteuid() != 0 ||
           (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

bool runAsPlayer(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (!becomePlayer()) ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zor::test
