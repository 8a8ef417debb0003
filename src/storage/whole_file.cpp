/*
 * Reads and writes whole files through platform::File. Reading sizes the buffer once and fills it
 * completely. Writing goes to a temporary file that is synced, closed and then moved over the
 * target.
 */
#include "storage/whole_file.h"

#include "platform/file.h"
#include "platform/file_meta.h"

namespace zor {

namespace fs = std::filesystem;

std::string describeFileError(std::string_view context, int code) {
    // Windows codes are unsigned 32-bit numbers and are shown that way.
    return std::string(context) + " (" + std::to_string(static_cast<std::uint32_t>(code)) + ")";
}

bool readWholeFile(const fs::path& path, std::string& out) {
    platform::File file;
    if (!file.open(path, platform::File::Mode::Read)) return false;
    std::int64_t size = file.size();
    if (size < 0) return false;
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t have = 0;
    while (have < data.size()) {
        std::int64_t got = file.read(data.data() + have, data.size() - have);
        if (got <= 0) return false;  // failed, or the file shrank under us
        have += static_cast<std::size_t>(got);
    }
    // The result is assigned only after every byte has arrived, which keeps out unchanged on any
    // failure.
    out = std::move(data);
    return true;
}

bool writeFileAtomic(const fs::path& path, std::string_view bytes) {
    fs::path temp = path;
    temp += ".tmp";
    platform::File file;
    if (!file.open(temp, platform::File::Mode::Create)) return false;
    bool written = file.write(bytes) && file.sync();
    // Close runs even when write or sync failed, so the handle is released before the temporary
    // file is deleted.
    written = file.close() && written;
    if (!written) {
        platform::deleteFile(temp);
        return false;
    }
    if (platform::replaceFile(temp, path) != 0) {
        platform::deleteFile(temp);
        return false;
    }
    return true;
}

}  // namespace zor
