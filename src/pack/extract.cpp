#include "pack/extract.h"

#include "pack/part_format.h"
#include "pack/part_reader.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "storage/files.h"

#include <cstring>
#include <memory>

namespace zor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;

const char kBroken[] = "часть клиента повреждена";
const char kCutShort[] = "часть клиента обрывается";
const char kCancelled[] = "отменено";

std::string readerErrorOr(const PartReader& reader, const char* fallback) {
    return reader.error().empty() ? std::string(fallback) : reader.error();
}

bool readExactly(PartReader& reader, void* dest, std::size_t n) {
    return reader.read(dest, n) == n;
}

// Streams one entry's content into `temp`, hashing it on the way; returns the error text.
std::string writeEntry(PartReader& reader, const PackedFile& entry, const fs::path& temp,
                       char* buffer, std::atomic<std::uint64_t>& written) {
    platform::File out;
    if (!out.open(temp, platform::File::Mode::Create)) return "не создать файл " + entry.path;
    platform::Sha256 hash;
    std::string error;
    std::uint64_t remaining = entry.size;
    while (remaining > 0) {
        std::size_t chunk = remaining < kCopyBuffer ? static_cast<std::size_t>(remaining) : kCopyBuffer;
        if (!readExactly(reader, buffer, chunk)) {
            error = readerErrorOr(reader, kCutShort);
            break;
        }
        hash.update(buffer, chunk);
        if (!out.write(buffer, chunk)) {
            error = "ошибка записи (мало места?)";
            break;
        }
        written.fetch_add(chunk, std::memory_order_relaxed);
        remaining -= chunk;
    }
    // A failing close can mean the data never reached the disk (quota, network file systems).
    if (!out.close() && error.empty()) error = "ошибка записи (мало места?)";
    if (error.empty()) {
        platform::Digest digest = hash.finish();
        std::string_view raw(reinterpret_cast<const char*>(digest.data()), digest.size());
        if (hexLower(raw) != entry.sha256) error = "файл в части клиента повреждён: " + entry.path;
    }
    return error;
}

}  // namespace

std::string extractPart(const fs::path& partFile, const TargetForPath& targetForPath,
                        const OnFilePlaced& onFilePlaced, const std::atomic<bool>& cancel,
                        std::atomic<std::uint64_t>& written) {
    PartReader reader(partFile);
    if (!reader.isOpen()) return "не открыть часть клиента";

    unsigned char header[part_format::kHeaderSize];
    if (!readExactly(reader, header, sizeof header) ||
        std::memcmp(header, part_format::kMagic, sizeof part_format::kMagic) != 0 ||
        part_format::getLe(header + 4, 4) != part_format::kVersion) {
        return readerErrorOr(reader, kBroken);
    }

    auto buffer = std::make_unique<char[]>(kCopyBuffer);
    if (cancel.load()) return kCancelled;

    for (;;) {
        unsigned char lengthBytes[2];
        if (!readExactly(reader, lengthBytes, sizeof lengthBytes)) return readerErrorOr(reader, kCutShort);
        std::size_t nameLength = static_cast<std::size_t>(part_format::getLe(lengthBytes, 2));
        if (nameLength == 0) return {};

        PackedFile entry;
        entry.path.resize(nameLength);
        unsigned char sizeBytes[8];
        char digest[part_format::kDigestSize];
        if (!readExactly(reader, entry.path.data(), nameLength) ||
            !readExactly(reader, sizeBytes, sizeof sizeBytes) ||
            !readExactly(reader, digest, sizeof digest)) {
            return kCutShort;
        }
        entry.size = part_format::getLe(sizeBytes, 8);
        entry.sha256 = hexLower(std::string_view(digest, sizeof digest));

        fs::path target = targetForPath(entry.path);
        if (target.empty()) return "недопустимый путь в части клиента: " + entry.path;
        ensureFolder(target.parent_path());

        fs::path temp = target;
        temp += kPartTempSuffix;
        // A leftover of an interrupted run (or a link planted under that name) is not written through.
        platform::removeFile(temp);
        std::string error = writeEntry(reader, entry, temp, buffer.get(), written);
        if (!error.empty()) {
            platform::removeFile(temp);
            return error;
        }
        if (platform::replaceFile(temp, target) != 0) {
            platform::removeFile(temp);
            return "не удалось записать " + entry.path + " (игра запущена?)";
        }
        if (onFilePlaced) onFilePlaced(entry, target);
        if (cancel.load()) return kCancelled;
    }
}

bool isSafePartPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
    if (path.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find_first_of("/\\", start);
        std::string_view piece = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece.empty() || piece == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace zor
