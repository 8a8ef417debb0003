/*
 * Holds the self-update steps that need no network: reading and vetting the description JSON and
 * swapping the executables by renames. parseUpdateDescription fills a local copy and assigns out
 * only on success, so a failed parse leaves out untouched. swapLauncher aims to leave a launcher
 * at exe whichever rename fails.
 */
#include "selfupdate/update_steps.h"

#include "platform/file_meta.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace zor {

namespace fs = std::filesystem;

bool parseUpdateDescription(std::string_view body, UpdateDescription& out) {
    try {
        nlohmann::json json = nlohmann::json::parse(body);
        UpdateDescription description;
        description.version = json.at("version").get<std::string>();
        description.sha256 = json.at("sha256").get<std::string>();
        description.file = json.at("file").get<std::string>();
        if (json.contains("size")) {
            const nlohmann::json& size = json.at("size");
            // A size of any other type fails the whole description; a negative integer leaves the
            // size at 0.
            if (!size.is_number()) return false;
            // Only the progress bar uses it: a negative or absurd size shows as unknown.
            if (size.is_number_unsigned()) {
                description.size = size.get<std::uint64_t>();
            } else if (size.is_number_float()) {
                double value = size.get<double>();
                // Floats outside the open range (0, 1.8e19) stay 0; the bound keeps the cast below
                // 2^64, about 1.845e19.
                if (value > 0 && value < 1.8e19)
                    description.size = static_cast<std::uint64_t>(value);
            }
        }
        out = std::move(description);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

bool isSafeUpdateDescription(const UpdateDescription& description) {
    // 64 is the hex length of a SHA-256 digest; rejecting "/" and ".." keeps the name inside
    // "/launcher/" once it is appended.
    return description.sha256.size() == 64 && description.file.find("..") == std::string::npos &&
           description.file.find('/') == std::string::npos;
}

std::string swapLauncher(const fs::path& exe, const fs::path& newExe, const fs::path& oldExe) {
    // The new file must be runnable before it takes the launcher's place.
    if (!platform::makeRunnable(newExe, platform::RunnableBy::Everyone)) {
        platform::deleteFile(newExe);
        return kCannotReplaceText;
    }
    // An old file from an earlier swap is cleared so that exe can be renamed to its name.
    platform::deleteFile(oldExe);
    if (platform::replaceFile(exe, oldExe) != 0) {
        // exe has not moved yet, so only the new file needs removing.
        platform::deleteFile(newExe);
        return kCannotReplaceText;
    }
    if (platform::replaceFile(newExe, exe) != 0) {
        // The new file stays; the next start removes it.
        platform::replaceFile(oldExe, exe);
        return kCannotReplaceText;
    }
    return {};
}

}  // namespace zor
