// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zor::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a file (creating its folders) with the given bytes; fails the test if it cannot.
void writeFile(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or an empty string if it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Sets a file's last write time, in 100-ns units since 1601-01-01 UTC (the unit the launcher
// keeps them in), to the full precision of the system. False when it cannot.
bool setWriteTime(const std::filesystem::path& file, std::uint64_t ticksSince1601);

// What tells one file from another on its volume (the inode on POSIX, the file index on
// Windows): a file replaced through a rename gets a new one. 0 when the file cannot be read.
std::uint64_t fileIdentity(const std::filesystem::path& file);

// True when every user may start the file and only its owner may change it: mode 0755 on
// POSIX; on Windows, where starting a program needs no right of its own, any plain file.
bool runnableByEveryone(const std::filesystem::path& file);

// Sets an environment variable (UTF-8) for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace zor::test
