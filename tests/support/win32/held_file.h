// A file another program has open without sharing its deletion, as a running game holds its
// files: Windows then refuses to delete, rename or replace it until the handle is closed.
#pragma once

#include <filesystem>

namespace zor::test {

class HeldFile {
  public:
    explicit HeldFile(const std::filesystem::path& path);
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool held() const { return handle_ != nullptr; }
    void release();

  private:
    void* handle_ = nullptr;
};

} // namespace zor::test
