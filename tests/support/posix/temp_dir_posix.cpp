// mkdtemp and setenv for the test support.
#include "support/temp_dir.h"

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zor::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place and makes the folder for its owner only; a failure
    // throws, so no test runs without its folder.
    std::string pattern = (fs::temp_directory_path() / "zortest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

bool setWriteTime(const fs::path& file, std::uint64_t ticksSince1601) {
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in those units
    // For example kUnixEpoch + 15000000 ticks is 1.5 s after 1970: 1 second and 500000000 ns
    // below.
    const std::uint64_t sinceUnix = ticksSince1601 - kUnixEpoch;
    const timespec time{static_cast<time_t>(sinceUnix / 10000000),
                        static_cast<long>(sinceUnix % 10000000 * 100)};
    const timespec times[2] = {time, time};
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

std::uint64_t fileIdentity(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool runnableByEveryone(const fs::path& file) {
    struct stat st {};
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so any of them makes the match
    // fail.
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0755;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) {
        hadOld_ = true;
        old_ = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace zor::test
