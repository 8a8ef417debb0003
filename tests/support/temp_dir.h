// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <functional>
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

// Sets an environment variable for the lifetime of the object, then restores it.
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

namespace zor::test {

// Runs `body` in a child process without root's right to ignore file permissions (as
// "nobody" when the tests run as root), and returns what it returned. Folders the child
// must reach need to be open to others.
bool runWithoutPrivileges(const std::function<bool()>& body);

}  // namespace zor::test
