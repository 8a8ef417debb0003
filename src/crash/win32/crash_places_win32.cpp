// Windows: the game's crash handler writes into the user's temp folder and names the game by
// the path it was started from.
#include "crash/crash_places.h"

#include "platform/system.h"
#include "storage/text.h"

namespace zor {

std::vector<std::filesystem::path> crashLogFolders() {
    std::vector<std::filesystem::path> folders;
    if (std::filesystem::path temp = platform::tempFolder(); !temp.empty()) folders.push_back(temp);
    return folders;
}

std::vector<std::string> crashLogExeNames(const std::filesystem::path& exe) {
    return {pathToUtf8(exe.lexically_normal().make_preferred())};
}

}  // namespace zor
