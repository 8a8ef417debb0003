#include "patcher/chunk_update.h"

#include "platform/file.h"
#include "platform/file_meta.h"
#include "storage/digest.h"
#include "storage/whole_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <zstd.h>

namespace zor {

namespace fs = std::filesystem;
using chunk::ChunkHash;

namespace {

// A table read asks first for what a table of the publisher's usual parameters would take:
// an estimate on the low side, as a second request for the rest costs less than frames
// fetched for nothing.
std::uint64_t firstTableRead(std::uint64_t fileSize) {
    const std::uint64_t entries = fileSize / chunk::kDefaultParams.avg;
    return std::max<std::uint64_t>(4096, entries * (6 + chunk::kDefaultHashBytes) +
                                             chunk::kFooterSize + chunk::kFrameHeaderSize);
}
// Copies from the old files: writers of one file wait for each other in the kernel, so a
// file is copied by at most this many threads, in pieces of at most kCopyPiece where chunks
// follow each other in an old file.
constexpr std::uint64_t kCopiersPerFile = 1;
constexpr std::uint64_t kCopyPiece = 2 << 20;
// Tables that claim a smaller average chunk are refused unread.
constexpr std::uint64_t kLeastAverageChunk = 2048;
// Old files are cut in pieces of this size, each running this far into the next.
constexpr std::uint64_t kScanPiece = 64 << 20;
constexpr std::uint64_t kScanOverlap = 1 << 20;

struct HashOfChunk {
    std::size_t operator()(const ChunkHash& h) const {
        std::size_t v;
        std::memcpy(&v, h.data(), sizeof v);
        return v;
    }
};

// Where an old file holds a chunk: `source` at `offset`; or, for a chunk that old files hold
// in two pieces (where moved blocks meet), its first `split` bytes there and the rest in
// `source2` at `offset2`.
struct Location {
    std::int32_t source = -1;
    std::uint64_t offset = 0;
    std::int32_t source2 = -1;
    std::uint64_t offset2 = 0;
    std::uint32_t split = 0;
};

using Found = std::unordered_map<ChunkHash, Location, HashOfChunk>;

fs::path tableFileOf(const fs::path& dl, const ManifestFile& f) {
    return dl / (f.sha256 + ".zortable");
}
fs::path partFileOf(const fs::path& dl, const ManifestFile& f) {
    return dl / (f.sha256 + ".zorpart");
}
fs::path doneFileOf(const fs::path& dl, const ManifestFile& f) {
    return dl / (f.sha256 + ".zordone");
}

// The old files a pass reads chunks from, each opened the first time it is needed.
class OldFiles {
public:
    explicit OldFiles(const std::vector<fs::path>& paths) : paths_(paths), open_(paths.size()) {}

    // Up to `length` bytes at `offset` of old file `source`: the count read (less only at
    // its end), or -1.
    std::int64_t read(std::int32_t source, std::uint64_t offset, void* into, std::uint64_t length) {
        const std::size_t k = static_cast<std::size_t>(source);
        if (!open_[k].isOpen() && !open_[k].open(paths_[k], platform::File::Mode::Read)) return -1;
        return open_[k].readAt(offset, into, length);
    }

private:
    const std::vector<fs::path>& paths_;
    std::vector<platform::File> open_;
};

// A response body kept in memory, at most `limit` bytes, with the reply's status.
struct Capture {
    int status = 0;
    std::string body;
    std::string error;
    bool tooLong = false;  // the server sent more than the range
};

Capture getRange(Http& http, const std::string& path, const std::string& range, std::uint64_t limit,
                 const std::atomic<bool>* cancel) {
    Capture c;
    HttpReader reader;
    reader.cancel = cancel;
    reader.begin = [&](int status) {
        c.status = status;
        return status == 206;
    };
    reader.write = [&](const char* data, std::size_t size) {
        if (c.body.size() + size > limit) {
            c.tooLong = true;
            return false;
        }
        c.body.append(data, size);
        return true;
    };
    HttpReply reply = http.request("GET", path, {}, range, &reader);
    if (c.status == 206 && reply.status == 0 && !c.tooLong)
        c.error = reply.error.empty() ? std::string(transport::kDownloadFailedText) : reply.error;
    return c;
}

}  // namespace

std::string compressedObjectPath(const std::string& rawObjectPath) {
    return rawObjectPath + ".zst";
}

struct ChunkUpdate::FilePlan {
    const ManifestFile* file = nullptr;
    std::string objectPath;
    chunk::ChunkTable table;
    // Per chunk: the old file and offset it is copied from; -1 fetched.
    std::vector<Location> from;
    std::vector<char> done;  // written into the part file (the journal says so)
    std::mutex lock;         // done, the journal, refused
    platform::File part;
    platform::File journal;
    bool refused = false;
    fs::path built;
};

struct ChunkUpdate::Job {
    FilePlan* plan = nullptr;
    std::uint32_t first = 0;
    std::uint32_t last = 0;  // one past
    bool fetch = false;
};

struct ChunkUpdate::Work {
    std::vector<Job> jobs;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::string firstError;

    bool stopped(const std::atomic<bool>* cancel) {
        std::lock_guard guard(lock);
        return !firstError.empty() || (cancel && cancel->load());
    }
    void fail(const std::string& error) {
        std::lock_guard guard(lock);
        if (firstError.empty()) firstError = error;
    }
};

ChunkUpdate::ChunkUpdate(Setup setup) : setup_(std::move(setup)) {}
ChunkUpdate::~ChunkUpdate() = default;

ChunkUpdate::TableRead ChunkUpdate::readTable(Http& http, FilePlan& plan) {
    const fs::path stored = tableFileOf(setup_.dl, *plan.file);
    std::string bytes;
    // A table kept from an earlier check or run of the same file is used as it is.
    if (readWholeFile(stored, bytes) && bytes.size() >= chunk::kFooterSize) {
        auto footer =
            chunk::parseFooter(std::string_view(bytes).substr(bytes.size() - chunk::kFooterSize));
        if (footer &&
            chunk::parseEntries(
                *footer, std::string_view(bytes).substr(0, bytes.size() - chunk::kFooterSize),
                plan.file->size, plan.table)
                .empty())
            return TableRead::Ok;
    }
    platform::deleteFile(stored);

    // A broken connection or a busy server is asked again; any other answer that is not the
    // table sends the file to its raw object.
    auto answer = [](const Capture& c) {
        if (c.tooLong) return TableRead::Refused;
        if (!c.error.empty() || c.status == 0 || c.status >= 500) return TableRead::Unreachable;
        return c.status == 206 ? TableRead::Ok : TableRead::Refused;
    };
    const std::uint64_t guess = firstTableRead(plan.file->size);
    Capture tail =
        getRange(http, plan.objectPath, "Range: bytes=-" + std::to_string(guess) + "\r\n", guess,
                 setup_.cancel);
    tableBytes_ += tail.body.size();
    if (answer(tail) != TableRead::Ok) return answer(tail);
    if (tail.body.size() < chunk::kFooterSize) return TableRead::Refused;
    auto footer = chunk::parseFooter(
        std::string_view(tail.body).substr(tail.body.size() - chunk::kFooterSize));
    // The table is held in memory: one that claims chunks far smaller than any publisher
    // makes is refused before it is read.
    if (!footer || footer->count > footer->rawSize / kLeastAverageChunk + 1)
        return TableRead::Refused;
    const std::uint64_t needed = footer->tableFrameSize() - chunk::kFrameHeaderSize;
    std::string table;
    if (needed <= tail.body.size()) {
        table = tail.body.substr(tail.body.size() - needed);
    } else {
        // The object is shorter than the first read only if the table is all of it.
        const std::uint64_t objectEnd = footer->objectSize();
        if (tail.body.size() < guess || objectEnd < tail.body.size()) return TableRead::Refused;
        const std::uint64_t begin = objectEnd - needed;
        const std::uint64_t end = objectEnd - tail.body.size();
        Capture rest =
            getRange(http, plan.objectPath, rangeHeader(begin, end), end - begin, setup_.cancel);
        tableBytes_ += rest.body.size();
        if (answer(rest) != TableRead::Ok) return answer(rest);
        if (rest.body.size() != end - begin) return TableRead::Refused;
        table = rest.body + tail.body;
    }
    if (!chunk::parseEntries(*footer,
                             std::string_view(table).substr(0, needed - chunk::kFooterSize),
                             plan.file->size, plan.table)
             .empty())
        return TableRead::Refused;
    writeFileAtomic(stored, table);
    return TableRead::Ok;
}

bool ChunkUpdate::plan(Http& http, const std::vector<const ManifestFile*>& files,
                       const std::vector<fs::path>& oldFiles) {
    for (const fs::path& p : oldFiles)
        if (const auto meta = platform::fileMeta(p); meta && meta->size > 0) sources_.push_back(p);
    if (sources_.empty()) return true;

    for (const ManifestFile* f : files) {
        if (f->size < chunk::kChunkedFileSize) continue;
        if (setup_.cancel && *setup_.cancel) return false;
        auto plan = std::make_unique<FilePlan>();
        plan->file = f;
        plan->objectPath = compressedObjectPath(setup_.objectPath(*f));
        TableRead read = TableRead::Unreachable;
        retry(setup_.retry, [&](int) {
            read = readTable(http, *plan);
            return read == TableRead::Unreachable ? Try::AfterPause : Try::Done;
        });
        // A table that cannot be used sends the file to its raw object; one the server did
        // not give leaves the file to be fetched whole, with the retries of every download.
        if (read == TableRead::Unreachable) continue;
        plan->refused = read == TableRead::Refused;
        plans_.push_back(std::move(plan));
    }
    if (setup_.cancel && *setup_.cancel) return false;

    // One pass over the old files per set of cut parameters (a release normally has one).
    std::vector<std::vector<FilePlan*>> groups;
    for (auto& p : plans_) {
        if (p->refused) continue;
        auto same = [&](const std::vector<FilePlan*>& g) {
            const chunk::Footer& a = g.front()->table.footer;
            const chunk::Footer& b = p->table.footer;
            return a.params.min == b.params.min && a.params.avg == b.params.avg &&
                   a.params.max == b.params.max && a.hashBytes == b.hashBytes;
        };
        auto g = std::find_if(groups.begin(), groups.end(), same);
        if (g == groups.end())
            groups.push_back({p.get()});
        else
            g->push_back(p.get());
    }
    for (const std::vector<FilePlan*>& group : groups) {
        const chunk::Footer& footer = group.front()->table.footer;
        // Only chunks of a wanted size are hashed: a cheap test that skips most others.
        std::unordered_set<std::uint32_t> sizes;
        std::unordered_set<ChunkHash, HashOfChunk> wanted;
        for (FilePlan* p : group)
            for (const chunk::ChunkEntry& e : p->table.entries) {
                sizes.insert(e.rawSize);
                wanted.insert(e.hash);
            }
        // The old files in pieces, so both cores share even a single big file; each piece
        // runs a little into the next, where the cuts of the next fall in step.
        struct Piece {
            std::size_t source;
            std::uint64_t start;
        };
        std::vector<Piece> pieces;
        for (std::size_t s = 0; s < sources_.size(); ++s) {
            const auto meta = platform::fileMeta(sources_[s]);
            const std::uint64_t size = meta ? meta->size : 0;
            for (std::uint64_t at = 0; at == 0 || at < size; at += kScanPiece)
                pieces.push_back({s, at});
        }
        std::vector<Found> found(2);
        std::atomic<std::size_t> nextPiece{0};
        auto scan = [&](Found& mine) {
            for (std::size_t k; (k = nextPiece++) < pieces.size();) {
                const Piece piece = pieces[k];
                chunk::cutFile(
                    sources_[piece.source], footer.params,
                    [&](std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
                        if (setup_.cancel && *setup_.cancel) return false;
                        if (!sizes.count(static_cast<std::uint32_t>(size))) return true;
                        const ChunkHash h = chunk::chunkHash(bytes, size, footer.hashBytes);
                        if (wanted.count(h))
                            mine.try_emplace(
                                h, Location{static_cast<std::int32_t>(piece.source), offset});
                        return true;
                    },
                    piece.start, kScanPiece + kScanOverlap);
            }
        };
        std::thread helper(scan, std::ref(found[1]));
        scan(found[0]);
        helper.join();
        if (setup_.cancel && *setup_.cancel) return false;
        for (auto& [h, at] : found[1]) found[0].try_emplace(h, at);

        for (FilePlan* p : group) {
            const std::size_t n = p->table.entries.size();
            p->from.assign(n, Location{});
            p->done.assign(n, 0);
            for (std::size_t i = 0; i < n; ++i)
                if (auto it = found[0].find(p->table.entries[i].hash); it != found[0].end())
                    p->from[i] = it->second;
            followNeighbours(*p);
            // Chunks a stopped run wrote stay written.
            const auto meta = platform::fileMeta(partFileOf(setup_.dl, *p->file));
            std::string journal;
            if (meta && meta->size <= p->file->size &&
                readWholeFile(doneFileOf(setup_.dl, *p->file), journal)) {
                for (std::size_t at = 0; at + 4 <= journal.size(); at += 4) {
                    std::uint32_t k;
                    std::memcpy(&k, journal.data() + at, 4);
                    if (k < n) p->done[k] = 1;
                }
            } else {
                platform::deleteFile(partFileOf(setup_.dl, *p->file));
                platform::deleteFile(doneFileOf(setup_.dl, *p->file));
            }
        }
    }
    return true;
}

void ChunkUpdate::followNeighbours(FilePlan& p) {
    // An edit moves the cuts after it until they fall in step again: the chunks in between
    // hold only old bytes, just before the next chunk found (or just after the last one).
    // They are tried there, each with one read and one hash.
    const std::uint32_t n = static_cast<std::uint32_t>(p.from.size());
    const std::uint8_t hashBytes = p.table.footer.hashBytes;
    OldFiles old(sources_);
    std::vector<std::uint8_t> bytes(p.table.footer.params.max);
    auto holds = [&](std::uint32_t i, std::int32_t source, std::uint64_t offset) {
        const std::uint32_t size = p.table.entries[i].rawSize;
        if (old.read(source, offset, bytes.data(), size) != size ||
            chunk::chunkHash(bytes.data(), size, hashBytes) != p.table.entries[i].hash)
            return false;
        p.from[i] = Location{source, offset};
        return true;
    };
    for (std::uint32_t i = n; i-- > 1;) {
        const Location next = p.from[i];
        if (next.source >= 0 && next.source2 < 0 && p.from[i - 1].source < 0 &&
            next.offset >= p.table.entries[i - 1].rawSize)
            holds(i - 1, next.source, next.offset - p.table.entries[i - 1].rawSize);
    }
    for (std::uint32_t i = 1; i < n; ++i) {
        const Location before = p.from[i - 1];
        if (before.source >= 0 && before.source2 < 0 && p.from[i].source < 0)
            holds(i, before.source, before.offset + p.table.entries[i - 1].rawSize);
    }

    // Where two moved blocks meet, the chunk across the seam is the bytes after the chunk
    // before it and those before the chunk after it, split at an unknown place. The weak
    // hash composes, so every split is tried in one pass; a match is confirmed by the digest.
    std::vector<std::uint8_t> left(p.table.footer.params.max), right(p.table.footer.params.max);
    std::vector<std::uint32_t> prefix, suffix, power;
    for (std::uint32_t i = 1; i + 1 < n; ++i) {
        const Location before = p.from[i - 1], after = p.from[i + 1];
        if (p.from[i].source >= 0 || before.source < 0 || before.source2 >= 0 || after.source < 0)
            continue;
        const std::uint32_t size = p.table.entries[i].rawSize;
        const std::uint64_t leftAt = before.offset + p.table.entries[i - 1].rawSize;
        const std::uint64_t rightEnd = after.offset;
        const std::int64_t leftGot = old.read(before.source, leftAt, left.data(), size);
        const std::uint32_t rightSize =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size, rightEnd));
        const std::int64_t rightGot =
            old.read(after.source, rightEnd - rightSize, right.data(), rightSize);
        if (leftGot < 0 || rightGot != rightSize) continue;
        const std::uint32_t leftSize = static_cast<std::uint32_t>(leftGot);
        prefix.assign(size + 1, 0);
        suffix.assign(size + 1, 0);
        power.assign(size + 1, 1);
        for (std::uint32_t k = 0; k < size; ++k) power[k + 1] = power[k] * chunk::kWeakBase;
        for (std::uint32_t k = 0; k < leftSize; ++k)
            prefix[k + 1] = prefix[k] * chunk::kWeakBase + left[k] + 1u;
        for (std::uint32_t y = 1; y <= rightSize; ++y)
            suffix[y] = (right[rightSize - y] + 1u) * power[y - 1] + suffix[y - 1];
        // x bytes from the left piece, size - x from the right one.
        for (std::uint32_t x = size - rightSize; x <= std::min(leftSize, size); ++x) {
            if (prefix[x] * power[size - x] + suffix[size - x] != p.table.entries[i].weak) continue;
            std::vector<std::uint8_t> joined(left.begin(), left.begin() + x);
            joined.insert(joined.end(), right.begin() + (rightSize - (size - x)),
                          right.begin() + rightSize);
            if (chunk::chunkHash(joined.data(), size, hashBytes) != p.table.entries[i].hash)
                continue;
            p.from[i] = Location{before.source, leftAt, after.source, rightEnd - (size - x), x};
            break;
        }
    }
}

std::vector<const ManifestFile*> ChunkUpdate::planned() const {
    std::vector<const ManifestFile*> out;
    for (const auto& p : plans_)
        if (!p->refused) out.push_back(p->file);
    return out;
}

std::vector<const ManifestFile*> ChunkUpdate::refused() const {
    std::vector<const ManifestFile*> out;
    for (const auto& p : plans_)
        if (p->refused) out.push_back(p->file);
    return out;
}

fs::path ChunkUpdate::builtFile(const ManifestFile& file) const {
    for (const auto& p : plans_)
        if (p->file == &file) return p->built;
    return {};
}

std::uint64_t ChunkUpdate::tableBytesFetched() const { return tableBytes_; }

namespace {

// The fetch ranges of one file: runs of chunks that no old file holds and no stopped run
// wrote, joined across small gaps and cut at about kRangeSpan.
template <typename Plan, typename Add>
void fetchRanges(Plan& p, std::uint64_t mergeGap, std::uint64_t span, Add add) {
    const std::vector<std::uint64_t>& at = p.table.packedOffsets;
    const std::uint32_t n = static_cast<std::uint32_t>(p.from.size());
    auto missing = [&](std::uint32_t i) { return !p.done[i] && p.from[i].source < 0; };
    std::uint32_t i = 0;
    while (i < n) {
        if (!missing(i)) {
            ++i;
            continue;
        }
        std::uint32_t end = i + 1;
        for (;;) {
            while (end < n && missing(end) && at[end + 1] - at[i] <= span) ++end;
            if (end == n || missing(end)) break;
            std::uint32_t next = end;
            while (next < n && !missing(next)) ++next;
            if (next == n || at[next] - at[end] > mergeGap || at[next + 1] - at[i] > span) break;
            end = next + 1;
        }
        add(i, end);
        i = end;
    }
}

}  // namespace

std::uint64_t ChunkUpdate::bytesToFetch() const {
    std::uint64_t sum = tableBytes_;
    for (const auto& p : plans_) {
        if (p->refused) continue;
        fetchRanges(*p, kMergeGap, kRangeSpan, [&](std::uint32_t a, std::uint32_t b) {
            sum += p->table.packedOffsets[b] - p->table.packedOffsets[a];
        });
    }
    return sum;
}

void ChunkUpdate::refuse(FilePlan& plan) {
    std::lock_guard guard(plan.lock);
    plan.refused = true;
}

std::string ChunkUpdate::fetchFrames(Http& http, const Job& job) {
    FilePlan& p = *job.plan;
    std::uint32_t first = job.first;
    {
        std::lock_guard guard(p.lock);
        if (p.refused) return {};
        while (first < job.last && p.done[first]) ++first;
    }
    if (first == job.last) return {};
    const auto& entries = p.table.entries;
    const std::uint64_t begin = p.table.packedOffsets[first];
    const std::uint64_t end = p.table.packedOffsets[job.last];

    struct DCtxFree {
        void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
    };
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    std::string pending;
    std::size_t used = 0;
    std::uint32_t next = first;
    std::vector<std::uint8_t> raw(p.table.footer.params.max);
    bool refused = false;  // the frames are not what the table says
    std::string diskError;

    auto takeFrame = [&](const char* src, const chunk::ChunkEntry& e) {
        const std::size_t got =
            ZSTD_decompressDCtx(dctx.get(), raw.data(), e.rawSize, src, e.packedSize);
        if (ZSTD_isError(got) || got != e.rawSize) {
            refused = true;
            return false;
        }
        if (chunk::chunkHash(raw.data(), e.rawSize, p.table.footer.hashBytes) != e.hash) {
            refused = true;
            return false;
        }
        std::lock_guard guard(p.lock);
        if (p.done[next]) return true;
        if (!p.part.writeAt(p.table.rawOffsets[next], raw.data(), e.rawSize)) {
            diskError = describeFileError("ошибка записи на диск", p.part.lastError());
            return false;
        }
        if (!p.journal.write(&next, 4)) {
            diskError = describeFileError("ошибка записи на диск", p.journal.lastError());
            return false;
        }
        p.done[next] = 1;
        return true;
    };

    HttpReader reader;
    reader.cancel = setup_.cancel;
    int status = 0;
    reader.begin = [&](int s) {
        status = s;
        return s == 206;
    };
    reader.write = [&](const char* data, std::size_t size) {
        pending.append(data, size);
        while (next < job.last && pending.size() - used >= entries[next].packedSize) {
            if (!takeFrame(pending.data() + used, entries[next])) return false;
            used += entries[next].packedSize;
            if (setup_.downloaded) *setup_.downloaded += entries[next].packedSize;
            ++next;
        }
        if (next == job.last && pending.size() > used) {
            refused = true;
            return false;
        }
        if (used > (1u << 20)) {
            pending.erase(0, used);
            used = 0;
        }
        return true;
    };
    HttpReply reply = http.request("GET", p.objectPath, {}, rangeHeader(begin, end), &reader);
    if (!diskError.empty()) return diskError;
    if (refused || (status != 0 && status != 206 && status < 500)) {
        refuse(p);
        return {};
    }
    if (next == job.last) return {};
    if (status >= 500) return "HTTP " + std::to_string(status);
    return reply.error.empty() ? std::string(transport::kDownloadFailedText) : reply.error;
}

std::string ChunkUpdate::copyChunks(const Job& job) {
    FilePlan& p = *job.plan;
    OldFiles old(sources_);
    std::vector<std::uint8_t> bytes;
    std::string written;
    auto wanted = [&](std::uint32_t i) {
        std::lock_guard guard(p.lock);
        return !p.refused && !p.done[i] && p.from[i].source >= 0;
    };
    for (std::uint32_t i = job.first; i < job.last;) {
        if (!wanted(i)) {
            ++i;
            continue;
        }
        // Chunks that follow each other in the same old file are copied in one piece.
        const Location at = p.from[i];
        const bool twoPieces = at.source2 >= 0;
        std::uint64_t size = p.table.entries[i].rawSize;
        std::uint32_t end = i + 1;
        while (!twoPieces && end < job.last && size < kCopyPiece && wanted(end) &&
               p.from[end].source == at.source && p.from[end].source2 < 0 &&
               p.from[end].offset == at.offset + size)
            size += p.table.entries[end++].rawSize;
        bytes.resize(std::max<std::size_t>(bytes.size(), size));
        auto read = [&](std::int32_t source, std::uint64_t offset, std::uint8_t* into,
                        std::uint64_t length) {
            return old.read(source, offset, into, length) == static_cast<std::int64_t>(length);
        };
        const std::uint64_t first = twoPieces ? at.split : size;
        if (!read(at.source, at.offset, bytes.data(), first) ||
            (twoPieces && !read(at.source2, at.offset2, bytes.data() + first, size - first))) {
            // An old file that changed or went away: the whole file is fetched another way.
            refuse(p);
            return {};
        }
        if (!p.part.writeAt(p.table.rawOffsets[i], bytes.data(), size))
            return describeFileError("ошибка записи на диск", p.part.lastError());
        for (; i < end; ++i) written.append(reinterpret_cast<const char*>(&i), 4);
    }
    std::lock_guard guard(p.lock);
    for (std::size_t at = 0; at < written.size(); at += 4) {
        std::uint32_t k;
        std::memcpy(&k, written.data() + at, 4);
        p.done[k] = 1;
    }
    if (!written.empty() && !p.journal.write(written))
        return describeFileError("ошибка записи на диск", p.journal.lastError());
    return {};
}

void ChunkUpdate::runJob(Http& http, Work& work, const Job& job) {
    if (!job.fetch) {
        if (std::string error = copyChunks(job); !error.empty()) work.fail(error);
        return;
    }
    std::string error;
    retry(setup_.retry, [&](int) {
        error = fetchFrames(http, job);
        if (error.empty() || (setup_.cancel && *setup_.cancel)) return Try::Done;
        return Try::AfterPause;
    });
    if (!error.empty() && !(setup_.cancel && *setup_.cancel)) work.fail(error);
}

std::string ChunkUpdate::build(const std::vector<Http*>& connections) {
    Work work;
    for (auto& p : plans_) {
        if (p->refused) continue;
        const fs::path part = partFileOf(setup_.dl, *p->file);
        if (!p->part.open(part, platform::File::Mode::Update))
            return describeFileError("не удалось записать файл загрузки", p->part.lastError());
        if (!p->journal.open(doneFileOf(setup_.dl, *p->file), platform::File::Mode::Append))
            return describeFileError("не удалось записать файл загрузки", p->journal.lastError());
        fetchRanges(*p, kMergeGap, kRangeSpan, [&](std::uint32_t a, std::uint32_t b) {
            // Chunks fetched within a range are not copied as well.
            for (std::uint32_t i = a; i < b; ++i) p->from[i].source = -1;
            work.jobs.push_back(Job{p.get(), a, b, true});
        });
    }
    // The copies after the fetches: the network waits, the disk does not.
    for (auto& p : plans_) {
        if (p->refused) continue;
        const std::uint32_t n = static_cast<std::uint32_t>(p->from.size());
        std::uint32_t a = 0;
        std::uint64_t batch = 0;
        const std::uint64_t half = p->file->size / kCopiersPerFile + 1;
        for (std::uint32_t i = 0; i < n; ++i) {
            batch += p->table.entries[i].rawSize;
            if (batch >= half || i + 1 == n) {
                work.jobs.push_back(Job{p.get(), a, i + 1, false});
                a = i + 1;
                batch = 0;
            }
        }
    }

    std::vector<std::thread> threads;
    for (Http* http : connections)
        threads.emplace_back([&, http] {
            for (std::size_t j;
                 !work.stopped(setup_.cancel) && (j = work.next++) < work.jobs.size();)
                runJob(*http, work, work.jobs[j]);
        });
    for (std::thread& t : threads) t.join();

    for (auto& p : plans_) {
        p->part.close();
        p->journal.close();
    }
    if (!work.firstError.empty()) return work.firstError;
    if (setup_.cancel && *setup_.cancel) return transport::kCancelledText;

    // Every chunk was checked on its own; the whole file is checked against the manifest, as
    // only its digest decides what is installed.
    std::atomic<std::size_t> nextPlan{0};
    auto verify = [&] {
        for (std::size_t k; (k = nextPlan++) < plans_.size();) {
            FilePlan& p = *plans_[k];
            if (p.refused) continue;
            const fs::path part = partFileOf(setup_.dl, *p.file);
            const bool complete =
                std::all_of(p.done.begin(), p.done.end(), [](char d) { return d != 0; });
            std::string digest;
            const auto meta = platform::fileMeta(part);
            if (complete && meta && meta->size == p.file->size && sha256OfFile(part, digest) &&
                digest == p.file->sha256) {
                p.built = part;
                continue;
            }
            p.refused = true;
        }
    };
    std::thread second(verify);
    verify();
    second.join();
    for (auto& p : plans_) {
        if (!p->refused) continue;
        platform::deleteFile(partFileOf(setup_.dl, *p->file));
        platform::deleteFile(doneFileOf(setup_.dl, *p->file));
        platform::deleteFile(tableFileOf(setup_.dl, *p->file));
    }
    return {};
}

}  // namespace zor
