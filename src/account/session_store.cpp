/*
 * Keeps the session token on disk, protected for the current user, and moves it between that file
 * and ApiClient's session_. Each step quietly gives up when the data folder is unknown, since the
 * path is then empty.
 */
#include "account/session_store.h"

#include "account/api_client.h"
#include "platform/file_meta.h"
#include "platform/secret.h"
#include "storage/data_folder.h"
#include "storage/whole_file.h"

namespace zor {

namespace fs = std::filesystem;

fs::path sessionFilePath() {
    fs::path folder = dataFolder();
    return folder.empty() ? fs::path() : folder / "session.bin";
}

std::string protectBytes(std::string_view bytes) {
    fs::path folder = dataFolder();
    if (folder.empty()) return {};
    return platform::protectForUser(bytes, folder);
}

bool unprotectBytes(std::string_view blob, std::string& out) {
    fs::path folder = dataFolder();
    if (folder.empty()) return false;
    return platform::unprotectForUser(blob, out, folder);
}

bool ApiClient::loadSession() {
    fs::path file = sessionFilePath();
    std::string blob;
    // A missing, unreadable or empty file, or no data folder, leaves the current session as it is.
    if (file.empty() || !readWholeFile(file, blob) || blob.empty()) return false;
    std::string token;
    if (!unprotectBytes(blob, token)) return false;
    // A blob that opens but holds a token of the wrong length counts as no session and is wiped.
    if (token.size() != kSessionTokenSize) {
        platform::wipeMemory(token.data(), token.size());
        return false;
    }
    std::lock_guard lock(sessionMutex_);
    platform::wipeMemory(session_.data(), session_.size());
    session_ = std::move(token);
    return true;
}

void ApiClient::saveSession(bool remember) {
    fs::path file = sessionFilePath();
    if (file.empty()) return;
    if (!remember) {
        platform::deleteFile(file);
        return;
    }
    std::string token = session();
    std::string blob = protectBytes(token);
    platform::wipeMemory(token.data(), token.size());
    if (blob.empty()) return;  // the previous file stays
    // The temporary file is made owner-only first, so the session never sits readable.
    fs::path temp = file;
    temp += ".tmp";
    // If the owner-only file cannot be made, nothing is written and the previous file stays.
    if (!platform::createOwnerOnlyFile(temp)) return;
    if (!writeFileAtomic(file, blob)) platform::deleteFile(temp);
}

}  // namespace zor
