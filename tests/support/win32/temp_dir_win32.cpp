// A unique folder in GetTempPathW and the C runtime's wide environment for the test support.
#include "support/temp_dir.h"

#include "platform/win32/common_win32.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zor::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns 0 on failure and the needed size when the buffer is too small, so a
    // length above MAX_PATH means the path did not fit.
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    // Parallel test programs share the temp folder: the process id keeps their names apart.
    static std::atomic<unsigned> counter{0};
    // The counter is shared by every TempDir of the process, giving names such as zortest-4312-0,
    // then zortest-4312-1; only a name already taken is retried, up to 1000 times, and any other
    // error gives up at once.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path folder =
            fs::path(std::wstring(temp, length)) /
            ("zortest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            path_ = folder;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

bool setWriteTime(const fs::path& file, std::uint64_t ticksSince1601) {
    HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Windows keeps file times in the same 100-ns units, so the value is only split into halves:
    // 0x100000002 gives low 2 and high 1.
    const FILETIME time{static_cast<DWORD>(ticksSince1601),
                        static_cast<DWORD>(ticksSince1601 >> 32)};
    // Null creation and access times leave those two unchanged.
    const bool set = SetFileTime(h, nullptr, nullptr, &time);
    // The handle is closed whether or not the time was set, and the result is true only when both
    // succeed.
    return CloseHandle(h) && set;
}

std::uint64_t fileIdentity(const fs::path& file) {
    HANDLE h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    // The index comes in two 32-bit halves, joined here with the high half on top.
    return known ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
}

bool runnableByEveryone(const fs::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// _wputenv_s changes the C runtime's copy and the process environment both, so getenv and
// GetEnvironmentVariableW read the same; an empty value removes the variable.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const std::wstring wideName = platform::widen(name_);
    // The old value is copied out before _wputenv_s changes the environment.
    if (const wchar_t* old = _wgetenv(wideName.c_str())) {
        hadOld_ = true;
        old_ = platform::narrow(old);
    }
    _wputenv_s(wideName.c_str(), platform::widen(value).c_str());
}

ScopedEnv::~ScopedEnv() {
    const std::wstring wideName = platform::widen(name_);
    _wputenv_s(wideName.c_str(), hadOld_ ? platform::widen(old_).c_str() : L"");
}

}  // namespace zor::test
