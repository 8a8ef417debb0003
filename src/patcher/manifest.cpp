#include "patcher/manifest.h"

#include "pack/extract.h"
#include "patcher/json_stream.h"
#include "storage/text.h"

#include <nlohmann/json.hpp>

namespace zor {

namespace {

using Json = nlohmann::json;

constexpr const char* kDamaged = "повреждённый манифест";
constexpr const char* kOutdated = "лоадер устарел: скачайте новый";

struct Damaged {};

// Sizes must be plain non-negative integers; a negative or fractional number is damage.
std::uint64_t unsignedAt(const Json& object, const char* key) {
    const Json& value = object.at(key);
    if (!value.is_number_unsigned()) throw Damaged{};
    return value.get<std::uint64_t>();
}

std::uint64_t unsignedOr(const Json& object, const char* key, std::uint64_t fallback) {
    return object.contains(key) ? unsignedAt(object, key) : fallback;
}

// True when the key holds exactly this whole number. A fraction or a number beyond any
// integer type is simply another value, never converted (that would be undefined).
bool numberIs(const Json& object, const char* key, std::int64_t want) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_number_unsigned())
        return want >= 0 && it->get<std::uint64_t>() == std::uint64_t(want);
    if (it->is_number_integer()) return it->get<std::int64_t>() == want;
    if (it->is_number_float()) return it->get<double>() == static_cast<double>(want);
    throw Damaged{};
}

std::string textAt(const Json& object, const char* key) {
    return object.at(key).get<std::string>();
}

// Parts are optional: any fault in them drops them all and the release installs file by file.
void readPacks(const Json& packs, Manifest& out) {
    out.packsBase = packs.value("base", std::string());
    const Json& parts = packs.at("parts");
    if (!parts.is_array() || parts.empty()) {
        out.packsBase.clear();
        return;
    }
    for (const Json& entry : parts) {
        ManifestPart part;
        part.file = textAt(entry, "file");
        part.sha256 = textAt(entry, "sha256");
        part.size = unsignedAt(entry, "size");
        part.rawSize = unsignedOr(entry, "raw", 0);
        if (!isSafePartPath(part.file) || !isDigestText(part.sha256)) {
            out.parts.clear();
            out.packsBase.clear();
            return;
        }
        out.parts.push_back(std::move(part));
    }
}

ManifestFile fileEntry(const Json& entry) {
    ManifestFile file;
    file.path = textAt(entry, "p");
    file.size = unsignedAt(entry, "s");
    file.sha256 = textAt(entry, "h");
    file.presenceOnly = entry.contains("m") && numberIs(entry, "m", 1);
    // The digest also names the download file, so it must be nothing but hex.
    if (!isSafePartPath(file.path) || !isDigestText(file.sha256)) throw Damaged{};
    return file;
}

}  // namespace

bool isDigestText(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

ManifestResult parseManifest(std::string_view body) {
    ManifestResult result;
    Manifest& m = result.manifest;
    // The file list is read entry by entry as it streams past; a bad entry is remembered,
    // since a wrong format (wherever it stands in the text) still takes precedence.
    bool filesDamaged = false;
    try {
        Json root;
        const bool parsed = parseJsonStreaming(
            body, "files", root,
            [&] {
                m.files.clear();
                filesDamaged = false;
            },
            [&](std::string&&, Json&& entry) {
                if (filesDamaged) return;
                try {
                    m.files.push_back(fileEntry(entry));
                } catch (...) {
                    filesDamaged = true;
                }
            });
        if (!parsed || !root.is_object()) throw Damaged{};
        if (!numberIs(root, "format", 1)) {
            result.manifest = Manifest();
            result.error = kOutdated;
            return result;
        }
        m.version = root.value("version", std::string());
        m.objectsPrefix = root.value("objects", std::string("objects/"));
        m.totalSize = unsignedOr(root, "totalSize", 0);
        const Json& launch = root.at("launch");
        if (!launch.is_object()) throw Damaged{};
        m.launchExe = launch.value("exe", std::string(kDefaultGameExe));
        m.launchArgs = launch.value("args", std::string("/token {token}"));
        if (!root.at("files").is_array() || filesDamaged) throw Damaged{};

        auto packs = root.find("packs");
        if (packs != root.end() && packs->is_object()) readPacks(*packs, m);
    } catch (...) {
        result.manifest = Manifest();
        result.error = kDamaged;
    }
    return result;
}

std::filesystem::path gameFilePath(const std::filesystem::path& gameFolder, std::string_view path) {
    // Broken UTF-8 (a part's names are not checked) becomes U+FFFD, as the Windows
    // conversion makes it, so both systems write the same name.
    std::string relative = utf16ToUtf8(utf8ToUtf16(path));
    for (char& c : relative)
        if (c == '\\') c = '/';
    // Concatenated, not appended with "/": a leading separator must not leave the folder.
    // Built as one native string: a path extended with += keeps a stale component list
    // in some standard libraries, so parent_path() of the result would be wrong.
    auto native = gameFolder.native();
    native += std::filesystem::path::preferred_separator;
    native += utf8ToPath(relative).make_preferred().native();
    return std::filesystem::path(std::move(native));
}

}  // namespace zor
