// What a File does the same on every system; the backends open, read, write and close.
#include "platform/file.h"

namespace zor::platform {

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(other.handle_), error_(other.error_) {
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        error_ = other.error_;
        other.handle_ = -1;
    }
    return *this;
}

}  // namespace zor::platform
