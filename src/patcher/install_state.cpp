/*
 * Locates, reads and writes the patcher's state files in the game's state folder. readIndex
 * streams the "files" member through parseJsonStreaming and validates every entry. Any malformed
 * entry, or a missing or non-object "files", leaves the index empty. indexText builds the same
 * compact layout either by direct string building or through nlohmann::json, and writeIndex and
 * writePacksState store their text with writeFileAtomic. readPacksState returns the recorded part
 * numbers only when the stored base matches.
 */
#include "patcher/install_state.h"

#include "patcher/json_stream.h"
#include "storage/whole_file.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace zor {

namespace {

using Json = nlohmann::json;

std::filesystem::path packsPathOf(const std::filesystem::path& stateFolder) {
    return stateFolder / "packs.json";
}

}  // namespace

std::filesystem::path stateFolderOf(const std::filesystem::path& gameFolder) {
    return gameFolder / kStateFolderName;
}

std::filesystem::path indexPathOf(const std::filesystem::path& stateFolder) {
    return stateFolder / "index.json";
}

InstallIndex readIndex(const std::filesystem::path& path) {
    InstallIndex index;
    std::string text;
    // A missing or unreadable file reads as an empty index.
    if (!readWholeFile(path, text)) return index;
    // Only what writeIndex writes is taken: anything else makes the whole index unusable.
    bool damaged = false;
    Json root;
    // Each time a "files" key is met, the index is cleared, because a later duplicate replaces the
    // earlier value.
    const bool parsed = parseJsonStreaming(
        text, "files", root, [&] { index.clear(); },
        [&](std::string&& key, Json&& value) {
            const auto s = value.find("s");
            const auto t = value.find("t");
            const auto h = value.find("h");
            // Size and write time must be unsigned integers, so 1.5 or -1 counts as damage. After
            // the first bad entry, every later entry is skipped and the index is cleared at the
            // end.
            if (damaged || !value.is_object() || s == value.end() || t == value.end() ||
                h == value.end() || !s->is_number_unsigned() || !t->is_number_unsigned() ||
                !h->is_string()) {
                damaged = true;
                return;
            }
            // A duplicate path keeps its last entry, as a full parse would.
            index.insert_or_assign(std::move(key),
                                   IndexEntry{s->get<std::uint64_t>(), t->get<std::uint64_t>(),
                                              h->get<std::string>()});
        });
    auto files = root.is_object() ? root.find("files") : root.end();
    // Also clears an index whose "files" is an array or scalar, even if its elements passed
    // validation.
    if (!parsed || damaged || files == root.end() || !files->is_object()) index.clear();
    return index;
}

namespace {

// Keys that need no escaping, the usual case: written directly, which is many times faster
// than building a document for an index of thousands of files.
bool plainKey(const std::string& key) {
    for (unsigned char c : key)
        if (c < 0x20 || c == '"' || c == '\\') return false;
    return true;
}

}  // namespace

std::string indexText(const InstallIndex& index) {
    bool plain = true;
    // A single path or digest needing escaping sends the whole index through the document path.
    for (const auto& [key, entry] : index) plain = plain && plainKey(key) && plainKey(entry.sha256);
    if (!plain) {
        Json files = Json::object();
        for (const auto& [key, entry] : index)
            files[key] = {{"s", entry.size}, {"t", entry.writeTime}, {"h", entry.sha256}};
        Json root = {{"version", 1}, {"files", std::move(files)}};
        // The document's objects are sorted like InstallIndex, and "h", "s", "t", then "files" and
        // "version" are in alphabetical order, so the output matches the fast path's layout.
        // Invalid UTF-8 is replaced rather than thrown.
        return root.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    std::string text = "{\"files\":{";
    // Reserves about 128 bytes per entry to avoid regrowth.
    text.reserve(index.size() * 128 + 32);
    char number[24];
    auto append = [&](std::uint64_t value) {
        // to_chars writes digits without a terminator; 24 bytes covers the 20 digits of the
        // largest uint64.
        text.append(number, std::to_chars(number, number + sizeof number, value).ptr);
    };
    bool first = true;
    for (const auto& [key, entry] : index) {
        if (!first) text += ',';
        first = false;
        text += '"';
        text += key;
        text += "\":{\"h\":\"";
        text += entry.sha256;
        text += "\",\"s\":";
        append(entry.size);
        text += ",\"t\":";
        append(entry.writeTime);
        text += '}';
    }
    text += "},\"version\":1}";
    return text;
}

bool writeIndex(const std::filesystem::path& path, const InstallIndex& index) {
    return writeFileAtomic(path, indexText(index));
}

std::set<int> readPacksState(const std::filesystem::path& stateFolder,
                             const std::string& packsBase) {
    std::set<int> done;
    std::string text;
    if (!readWholeFile(packsPathOf(stateFolder), text)) return done;
    try {
        Json root = Json::parse(text);
        // value() throws on a non-object root, which is caught; a different base means the parts
        // belong to other packs, so nothing counts as done.
        if (root.value("base", std::string()) != packsBase) return done;
        // A missing "done" member or a non-integer element throws, and the partly filled set is
        // cleared.
        for (const Json& n : root.at("done")) done.insert(n.get<int>());
    } catch (...) {
        done.clear();
    }
    return done;
}

bool writePacksState(const std::filesystem::path& stateFolder, const std::string& packsBase,
                     const std::set<int>& done) {
    Json root = {{"base", packsBase}, {"done", Json::array()}};
    // The set iterates in ascending order, so the array is stored sorted.
    for (int n : done) root["done"].push_back(n);
    return writeFileAtomic(packsPathOf(stateFolder), root.dump());
}

}  // namespace zor
