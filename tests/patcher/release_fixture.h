// A release published into a folder (manifest, object store, packed parts) and served over
// TLS on loopback, with a hook through which a test makes the server misbehave.
#pragma once

#include "chunk/chunk_table.h"
#include "loopback_server.h"
#include "patcher/patcher.h"
#include "short_waits.h"
#include "storage/digest.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace zor::test {

struct ReleaseFile {
    std::string path;
    std::string content;
    bool presenceOnly = false;
};

struct ReleaseSpec {
    std::string version = "1.0";
    std::vector<ReleaseFile> files;
    std::vector<std::vector<std::string>> parts;  // paths packed into part 1, 2, ...
    std::string packsBase = "base-1";
    std::optional<std::uint64_t> totalSize;  // default: the sum of the file sizes
    bool compressed = false;                 // a compressed object beside every raw object
};

inline void appendLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A packed part: "ZORP", version 1, the entries, the terminator, compressed with zstd.
inline std::string packPart(const std::vector<ReleaseFile>& files) {
    std::string raw = "ZORP";
    appendLe(raw, 1, 4);
    for (const ReleaseFile& f : files) {
        appendLe(raw, f.path.size(), 2);
        raw += f.path;
        appendLe(raw, f.content.size(), 8);
        raw += sha256Of(f.content.data(), f.content.size());
        raw += f.content;
    }
    appendLe(raw, 0, 2);
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    std::size_t n = ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3);
    packed.resize(n);
    return packed;
}

inline std::string objectPath(const std::string& digest) {
    return "objects/" + digest.substr(0, 2) + "/" + digest;
}

inline std::string zstdFrame(std::string_view raw) {
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
    return packed;
}

// A compressed object as the publisher writes it, its table open to changes: the frames and
// the entries, joined by pack().
struct ChunkedObject {
    chunk::Footer footer;
    std::vector<chunk::ChunkEntry> entries;
    std::vector<std::string> frames;

    std::string pack() const {
        std::string out;
        for (const std::string& f : frames) out += f;
        return out + chunk::encodeTableFrame(footer, entries);
    }
    // Bytes of the chunk frames [first, last) in the object.
    std::uint64_t frameBytes(std::size_t first, std::size_t last) const {
        std::uint64_t sum = 0;
        for (std::size_t i = first; i < last; ++i) sum += frames[i].size();
        return sum;
    }
};

inline ChunkedObject chunkObject(std::string_view content,
                                 const chunk::ChunkParams& params = chunk::kDefaultParams) {
    ChunkedObject o;
    const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t length = chunk::cutLength(data + at, content.size() - at, params);
        o.frames.push_back(zstdFrame(content.substr(at, length)));
        o.entries.push_back({static_cast<std::uint32_t>(length),
                             static_cast<std::uint32_t>(o.frames.back().size()),
                             chunk::chunkHash(data + at, length, chunk::kDefaultHashBytes),
                             chunk::weakHash(data + at, length)});
        at += length;
    }
    o.footer.framesSize = o.frameBytes(0, o.frames.size());
    o.footer.rawSize = content.size();
    o.footer.count = static_cast<std::uint32_t>(o.entries.size());
    o.footer.params = params;
    return o;
}

// The compressed object of a file: chunked from the size on where the launcher looks for a
// table, else one frame.
inline std::string compressedObject(std::string_view content) {
    if (content.size() < chunk::kChunkedFileSize) return zstdFrame(content);
    return chunkObject(content).pack();
}

// Writes manifest.json, the objects and the parts below `root`; returns the manifest text.
inline std::string publishRelease(const std::filesystem::path& root, const ReleaseSpec& spec) {
    nlohmann::json files = nlohmann::json::array();
    std::uint64_t total = 0;
    for (const ReleaseFile& f : spec.files) {
        std::string digest = sha256Hex(f.content);
        nlohmann::json entry = {{"p", f.path}, {"s", f.content.size()}, {"h", digest}};
        if (f.presenceOnly) entry["m"] = 1;
        files.push_back(entry);
        writeFile(root / objectPath(digest), f.content);
        if (spec.compressed)
            writeFile(root / (objectPath(digest) + ".zst"), compressedObject(f.content));
        total += f.content.size();
    }
    nlohmann::json manifest = {{"format", 1},
                               {"version", spec.version},
                               {"totalSize", spec.totalSize.value_or(total)},
                               {"launch", nlohmann::json::object()},
                               {"files", files}};
    if (!spec.parts.empty()) {
        nlohmann::json parts = nlohmann::json::array();
        for (std::size_t n = 0; n < spec.parts.size(); ++n) {
            std::vector<ReleaseFile> members;
            std::uint64_t raw = 0;
            for (const std::string& path : spec.parts[n])
                for (const ReleaseFile& f : spec.files)
                    if (f.path == path) {
                        members.push_back(f);
                        raw += f.content.size();
                    }
            std::string packed = packPart(members);
            std::string name = "parts/part" + std::to_string(n + 1) + ".zst";
            writeFile(root / name, packed);
            parts.push_back({{"file", name},
                             {"sha256", sha256Hex(packed)},
                             {"size", packed.size()},
                             {"raw", raw}});
        }
        manifest["packs"] = {{"base", spec.packsBase}, {"parts", parts}};
    }
    std::string text = manifest.dump();
    writeFile(root / "manifest.json", text);
    return text;
}

// Deterministic filler content.
inline std::string bytesOf(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// A release whose part 1 holds most of it: once part 1 is unpacked, less than half is
// missing and a run works file by file. Part 2 holds files 1 and 2; file 4 is in no part.
inline ReleaseSpec releaseWithALargeFirstPart() {
    ReleaseSpec spec;
    spec.files = {{"Data/big.pak", bytesOf(600000, 1)},
                  {"Data/mid1.pak", bytesOf(150000, 2)},
                  {"Data/mid2.pak", bytesOf(100000, 3)},
                  {"Data/small.pak", bytesOf(120000, 4)},
                  {"late.txt", "in no part"}};
    spec.parts = {{"Data/big.pak"}, {"Data/mid1.pak", "Data/mid2.pak"}, {"Data/small.pak"}};
    return spec;
}

// Body bytes a server answered, by request target.
class ServedBytes {
public:
    // An answer cut short by a drop or a stall counts the bytes it sends at most.
    void add(const loopback::Request& request, const loopback::Response& answer) {
        std::int64_t bytes =
            static_cast<std::int64_t>(answer.file.empty() ? answer.body.size() : answer.fileLength);
        for (std::int64_t limit : {answer.dropAfter, answer.stallAfter})
            if (limit >= 0) bytes = std::min(bytes, limit);
        std::lock_guard guard(lock_);
        bytes_[request.target] += static_cast<std::uint64_t>(bytes);
    }
    // Bytes for the targets that contain `what`.
    std::uint64_t operator()(const std::string& what) const {
        std::lock_guard guard(lock_);
        std::uint64_t sum = 0;
        for (const auto& [target, bytes] : bytes_)
            if (target.find(what) != std::string::npos) sum += bytes;
        return sum;
    }
    void clear() {
        std::lock_guard guard(lock_);
        bytes_.clear();
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, std::uint64_t> bytes_;
};

using Files = loopback::Handler;
// Gets each request and the plain static answer maker; returns the answer to send.
using Hook = std::function<loopback::Response(const loopback::Request&, const Files& files)>;

class ContentServer {
public:
    explicit ContentServer(std::filesystem::path root)
        : files_(loopback::staticFiles(std::move(root))) {
        server_.route("/cdn", [this](const loopback::Request& request) {
            Hook hook;
            {
                std::lock_guard guard(lock_);
                hook = hook_;
            }
            return hook ? hook(request, files_) : files_(request);
        });
    }

    void setHook(Hook hook) {
        std::lock_guard guard(lock_);
        hook_ = std::move(hook);
    }
    std::string url() const { return server_.origin() + "/cdn"; }
    std::string pin() const { return server_.pin(); }
    std::string origin() const { return server_.origin(); }

    // Requests whose target begins with "/cdn/" + prefix. The asks for compressed objects
    // (".zst" in the object store) count only when the prefix names one.
    std::vector<loopback::Request> requestsFor(const std::string& prefix) const {
        std::vector<loopback::Request> out;
        const bool compressed = prefix.find(".zst") != std::string::npos;
        for (auto& r : server_.requests())
            if (r.target.rfind("/cdn/" + prefix, 0) == 0 &&
                (compressed || r.target.rfind("/cdn/objects/", 0) != 0 ||
                 !r.target.ends_with(".zst")))
                out.push_back(r);
        return out;
    }
    std::size_t count(const std::string& prefix) const { return requestsFor(prefix).size(); }
    void clear() { server_.clearRecords(); }

private:
    Files files_;
    std::mutex lock_;
    Hook hook_;
    loopback::Server server_;  // last: its threads stop before what they read goes
};

// The install run in a process of its own (patcher_child.cpp).
inline std::filesystem::path patcherChild() { return builtProgram("tests/patcher_child"); }

// Polls a condition every 5 ms until it holds, for up to 30 seconds: generous, since a
// Windows test program under Wine on a loaded machine is many times slower.
inline bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Every file of the release is in the game folder with exactly its content.
inline ::testing::AssertionResult folderMatches(const std::filesystem::path& game,
                                                const ReleaseSpec& spec) {
    for (const ReleaseFile& f : spec.files) {
        std::filesystem::path target = game / f.path;
        if (!std::filesystem::is_regular_file(target))
            return ::testing::AssertionFailure() << f.path << " is missing";
        if (readFile(target) != f.content)
            return ::testing::AssertionFailure() << f.path << " differs";
    }
    return ::testing::AssertionSuccess();
}

// A release folder, its server and a patcher with short waits, for the run tests.
struct ReleaseTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path cdn = dir / "cdn";
    std::filesystem::path game = dir / "game";
    ContentServer server{cdn};
    ReleaseSpec spec;
    Patcher patcher;

    ReleaseTest() { shorten(patcher); }

    void publish() { publishRelease(cdn, spec); }
    void startPatcher(bool install = true, bool fullCheck = false) {
        patcher.start(game, server.url(), server.pin(), install, fullCheck);
    }
    void runPatcher(bool install = true, bool fullCheck = false) {
        startPatcher(install, fullCheck);
        patcher.wait();
    }
    std::string error() const { return patcher.texts().errorText; }
    // Where a file download of `content` waits before it is moved into place.
    std::filesystem::path partFileOf(const std::string& content) const {
        return game / ".zor" / "dl" / (sha256Hex(content) + ".part");
    }
};

}  // namespace zor::test
