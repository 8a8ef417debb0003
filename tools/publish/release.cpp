/*
 * Builds a release from a game folder in fixed steps, each returning error text that stops the
 * run: check the options, list and vet the files, hash and copy each one into objects/, compress
 * the new objects, optionally pack the sorted files into parts, then write manifest.json.
 * SourceFile records are shared by every step. hashAndStore fills their size and digest, and
 * compressObjects, splitIntoParts, writePart, packsBase and the manifest all depend on those
 * values. The files are sorted by manifest path, so the manifest, the part contents and the pack
 * base name depend only on the folder's contents and the options.
 */
#include "publish/release.h"

#include "chunk/object_writer.h"
#include "pack/extract.h"
#include "pack/part_format.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_meta.h"
#include "platform/sha256.h"
#include "storage/data_folder.h"
#include "storage/digest.h"
#include "storage/text.h"
#include "storage/size_text.h"

#include <nlohmann/json.hpp>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams, to read a level's window
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace zor::publish {

namespace fs = std::filesystem;

namespace {

// Buffer size of 1 MiB, used for hashing, copying into the store and feeding the compressor.
constexpr std::size_t kChunk = 1 << 20;
// joinProblems prints at most this many problems and counts the rest.
constexpr std::size_t kMaxProblemsShown = 20;

// One publishable file; size and rawDigest are filled only by hashAndStore, from the bytes
// actually read.
struct SourceFile {
    std::string path;  // manifest path, "/" separated
    fs::path source;
    std::uint64_t size = 0;
    std::string rawDigest;  // 32 bytes
    bool presenceOnly = false;
};

std::string rawToHex(const platform::Digest& d) {
    return hexLower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Emits a line at most once a second, and always the last one.
class Throttle {
public:
    // Keeps a reference to the sink, so the ProgressLine must outlive the Throttle; an empty sink
    // turns every call into nothing.
    explicit Throttle(const ProgressLine& sink) : sink_(sink) {}
    void operator()(const std::string& line, bool last = false) {
        if (!sink_) return;
        double now = platform::steadySeconds();
        // lastTime_ starts far in the past, so the first line always goes out; any later line
        // within one second of the previous one is dropped unless `last` is set.
        if (!last && now - lastTime_ < 1.0) return;
        lastTime_ = now;
        sink_(line);
    }

private:
    const ProgressLine& sink_;
    double lastTime_ = -1e9;
};

// With 25 problems this gives the title, the first 20 lines, then one line counting the remaining
// 5.
std::string joinProblems(const std::string& title, const std::vector<std::string>& problems) {
    std::string out = title;
    for (std::size_t i = 0; i < problems.size() && i < kMaxProblemsShown; ++i)
        out += "\n  " + problems[i];
    if (problems.size() > kMaxProblemsShown)
        out += "\n  ... и ещё " + std::to_string(problems.size() - kMaxProblemsShown);
    return out;
}

// Both paths are resolved as far as they exist, then `inner` counts as inside when all of
// `outer`'s elements are a prefix of it; equal paths count as inside.
bool isInside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(inner, ec);
    fs::path b = fs::weakly_canonical(outer, ec);
    auto [end, ignored] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return end == b.end();
}

// A relative path as a manifest path: its names in UTF-8, joined by "/" on every system.
std::string manifestPathOf(const fs::path& relative) {
    // Builds the path name by name rather than with the native separator, so "dir/sub/a.bin" comes
    // out the same on Windows and elsewhere.
    std::string out;
    for (const fs::path& name : relative) {
        if (!out.empty()) out += '/';
        out += pathToUtf8(name);
    }
    return out;
}

// Every regular file below the game folder (its own .zor state folder left out), sorted.
std::string collectFiles(const fs::path& game, std::vector<SourceFile>& files) {
    // Problems are gathered rather than returned at the first, so one run reports every refused
    // file.
    std::vector<std::string> problems;
    std::error_code ec;
    fs::recursive_directory_iterator it(game, ec), end;
    if (ec) return "не прочитать папку игры " + pathToUtf8(game);
    for (; it != end; it.increment(ec)) {
        if (ec) {
            problems.push_back("не прочитать папку: " + ec.message());
            break;
        }
        std::string rel = manifestPathOf(it->path().lexically_relative(game));
        // Only a .zor folder directly below the game folder is skipped, with recursion into it
        // cancelled; a .zor folder deeper down is published.
        if (it.depth() == 0 && rel == ".zor" && it->is_directory()) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code statError;
        // status() follows links, so a link to a regular file is published with its target's
        // bytes; the iterator does not descend into linked folders, and such a link is refused.
        bool isLink = it->is_symlink(statError);
        fs::file_status status = it->status(statError);
        if (fs::is_directory(status)) {
            if (isLink) problems.push_back(rel + ": ссылка на папку не публикуется");
            continue;
        }
        // Anything else, such as a device, a socket or a link whose status cannot be read as a
        // regular file, is refused.
        if (!fs::is_regular_file(status)) {
            problems.push_back(rel + ": не обычный файл");
            continue;
        }
        if (std::string why = pathProblem(rel); !why.empty()) {
            problems.push_back(rel + ": " + why);
            continue;
        }
        files.push_back({rel, it->path()});
    }
    // Byte order of manifest paths fixes the order of the manifest, of the parts and of the pack
    // base key, whatever order the directory listing used.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    // Windows folders ignore case: two such names would be one file there.
    std::map<std::string, std::string> byLower;
    // When asciiLower maps two sorted paths to the same key, the later one is reported against the
    // first one kept.
    for (const SourceFile& f : files) {
        auto [at, fresh] = byLower.emplace(asciiLower(f.path), f.path);
        if (!fresh)
            problems.push_back(f.path + ": отличается от " + at->second + " только регистром букв");
    }
    if (!problems.empty()) return joinProblems("эти файлы нельзя опубликовать:", problems);
    // Checked after the problems, so a folder holding only refused files reports those files.
    if (files.empty()) return "в папке игры нет файлов";
    return {};
}

std::string markPresenceOnly(const std::vector<std::string>& wanted,
                             std::vector<SourceFile>& files) {
    // `p` is a copy so trailing slashes can be trimmed: "maps/" marks "maps" and everything below
    // it, but not "maps2/x", because the next character must be '/'. Each entry must match at
    // least one file.
    for (std::string p : wanted) {
        while (!p.empty() && p.back() == '/') p.pop_back();
        bool found = false;
        for (SourceFile& f : files) {
            if (f.path == p || (f.path.size() > p.size() && f.path.compare(0, p.size(), p) == 0 &&
                                f.path[p.size()] == '/')) {
                f.presenceOnly = true;
                found = true;
            }
        }
        if (!found) return "нет такого файла или папки в папке игры: " + p;
    }
    return {};
}

// Reads each file once: its size and digest, and a copy into the object store.
std::string hashAndStore(std::vector<SourceFile>& files, const fs::path& out,
                         const ProgressLine& progress) {
    // `total` only feeds the progress text; the sizes kept come from the bytes read below.
    std::uint64_t total = 0, done = 0;
    std::error_code ec;
    for (const SourceFile& f : files) total += fs::file_size(f.source, ec);
    Throttle report(progress);
    auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    fs::path objects = out / "objects";
    // Every file is first copied under this one temporary name, because the final name depends on
    // the digest, which is known only after the last byte.
    fs::path incoming = objects / "incoming.tmp";
    if (!ensureFolder(objects)) return "не создать папку " + pathToUtf8(objects);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SourceFile& f = files[i];
        platform::File in;
        if (!in.open(f.source, platform::File::Mode::ReadSequential))
            return "не прочитать файл " + f.path;
        platform::File copy;
        if (!copy.open(incoming, platform::File::Mode::Create))
            return "не записать " + pathToUtf8(incoming);
        platform::Sha256 hash;
        // Counts the bytes actually read, so the manifest size matches the stored copy even if the
        // file changed since it was listed.
        f.size = 0;
        for (;;) {
            std::int64_t got = in.read(buffer.get(), kChunk);
            if (got < 0) return "не прочитать файл " + f.path;
            if (got == 0) break;
            hash.update(buffer.get(), static_cast<std::size_t>(got));
            if (!copy.write(buffer.get(), static_cast<std::size_t>(got)))
                return "не записать " + pathToUtf8(incoming) + " (мало места?)";
            f.size += static_cast<std::uint64_t>(got);
            done += static_cast<std::uint64_t>(got);
            // Shows `i`, the index of the current file, so the count is the number of files
            // already finished.
            report("файлы: " + std::to_string(i) + " из " + std::to_string(files.size()) + ", " +
                   formatSize(done) + " из " + formatSize(total));
        }
        platform::Digest digest = hash.finish();
        f.rawDigest.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
        std::string hex = rawToHex(digest);
        // A digest whose hex form starts with "ab" is stored as objects/ab/<full hex>.
        fs::path stored = objects / hex.substr(0, 2) / hex;
        // Closed before the exists check and the move, so a failed flush is reported instead of
        // leaving a short object behind.
        if (!copy.close()) return "не записать " + pathToUtf8(incoming) + " (мало места?)";
        // Objects are named by their content: one already there is the same file.
        if (fs::exists(stored, ec) && fs::file_size(stored, ec) == f.size) {
            // An existing object of the same size is kept and the fresh copy dropped; otherwise
            // the copy is moved into place under its digest.
            platform::deleteFile(incoming);
        } else if (!ensureFolder(stored.parent_path()) ||
                   platform::replaceFile(incoming, stored) != 0) {
            platform::deleteFile(incoming);
            return "не записать " + pathToUtf8(stored);
        }
    }
    // Forced out with last=true, so the final count always appears.
    report("файлы: " + std::to_string(files.size()) + " из " + std::to_string(files.size()) + ", " +
               formatSize(done),
           true);
    return {};
}

// The compressed form beside every stored object that has none yet (named by content too: one
// already there is the same). A big file has its chunks spread over the threads, small files
// go several at a time, one per thread: either way both cores work.
std::string compressObjects(const std::vector<SourceFile>& files, const fs::path& out,
                            const ReleaseOptions& options, const ProgressLine& progress) {
    struct Job {
        fs::path raw;
        std::uint64_t size = 0;
    };
    std::vector<Job> big, small;
    std::set<std::string> seen;
    std::uint64_t total = 0;
    std::error_code ec;
    for (const SourceFile& f : files) {
        std::string hex = hexLower(f.rawDigest);
        // Two files with the same content share one object, so it is compressed once; an existing
        // .zst is skipped, so a rerun compresses only new objects.
        if (!seen.insert(hex).second) continue;
        fs::path raw = out / "objects" / hex.substr(0, 2) / hex;
        fs::path packed = raw;
        packed += ".zst";
        if (fs::exists(packed, ec)) continue;
        (f.size >= chunk::kChunkedFileSize ? big : small).push_back({raw, f.size});
        // Files at or above chunk::kChunkedFileSize go to `big`, one at a time with all threads
        // inside writeObject; the rest go to `small`, one thread per file.
        total += f.size;
    }
    const std::size_t count = big.size() + small.size();
    if (count == 0) return {};
    // Clamped to 1..chunk::kMostThreads, so zero or a negative thread count still runs on one
    // thread.
    const int threads = std::clamp(options.threads, 1, chunk::kMostThreads);
    Throttle report(progress);
    std::mutex lock;  // the counters and the throttle, shared with the small files' threads
    std::size_t filesDone = 0;
    std::uint64_t bytesDone = 0;
    auto line = [&](std::uint64_t bytes) {
        return "сжатые объекты: " + std::to_string(filesDone) + " из " + std::to_string(count) +
               ", " + formatSize(bytes) + " из " + formatSize(total);
    };
    auto packedOf = [](const Job& job) {
        fs::path packed = job.raw;
        packed += ".zst";
        return packed;
    };

    chunk::ObjectOptions chunked;
    chunked.level = options.level;
    chunked.threads = threads;
    for (const Job& job : big) {
        // Big files are done before any helper thread starts, so the counters and the throttle are
        // used here without the lock; `raw` is the progress within the current file, added to the
        // bytes of files already finished.
        auto onBytes = [&](std::uint64_t raw) { report(line(bytesDone + raw)); };
        std::string error = chunk::writeObject(job.raw, packedOf(job), chunked, onBytes);
        if (!error.empty()) return error;
        ++filesDone;
        bytesDone += job.size;
    }

    chunk::ObjectOptions whole;
    whole.level = options.level;
    whole.threads = 1;
    // Each worker claims the next unclaimed index of `small`, so no file is compressed twice.
    std::atomic<std::size_t> next{0};
    std::string firstError;
    auto work = [&] {
        for (std::size_t i = next++; i < small.size(); i = next++) {
            std::string error = chunk::writeObject(small[i].raw, packedOf(small[i]), whole);
            // The counters and the throttle are updated under the lock. On error `next` jumps to
            // the end, so other workers stop after their current file, and only the first error is
            // kept.
            std::lock_guard<std::mutex> hold(lock);
            if (!error.empty()) {
                if (firstError.empty()) firstError = error;
                next = small.size();
                return;
            }
            ++filesDone;
            bytesDone += small[i].size;
            report(line(bytesDone));
        }
    };
    std::vector<std::thread> helpers;
    // Starts threads-1 helpers, never more than the small files, and the caller works as well. For
    // example, threads=2 with 5 small files gives one helper plus the caller.
    for (int t = 1; t < threads && static_cast<std::size_t>(t) < small.size(); ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    // Returned only after every join, so no worker still uses the local state once this function
    // returns.
    if (!firstError.empty()) return firstError;
    report(line(bytesDone), true);
    return {};
}

// Contiguous runs of the sorted files with about the same number of bytes each.
std::vector<std::vector<const SourceFile*>> splitIntoParts(const std::vector<SourceFile>& files,
                                                           int parts) {
    std::uint64_t total = 0;
    for (const SourceFile& f : files) total += f.size;
    std::vector<std::vector<const SourceFile*>> out(1);
    std::uint64_t done = 0;
    for (const SourceFile& f : files) {
        // Part k+1 may begin once the bytes already placed reach k*(total/parts), only at a file
        // boundary and never as an empty part. For sizes 100, 50, 150 with parts=3 this gives
        // [100] and [50, 150], so fewer parts than asked can result.
        std::uint64_t boundary = total / static_cast<std::uint64_t>(parts) * out.size();
        if (!out.back().empty() && done >= boundary && static_cast<int>(out.size()) < parts)
            out.emplace_back();
        out.back().push_back(&f);
        done += f.size;
    }
    return out;
}

std::uint64_t rawPartSize(const std::vector<const SourceFile*>& files) {
    // Uncompressed length of a part: container header and terminator, then for each file its entry
    // header and content. It is pledged to zstd, so it must equal what writePart feeds, byte for
    // byte.
    std::uint64_t raw = part_format::kHeaderSize + 2;
    for (const SourceFile* f : files)
        raw += 2 + f->path.size() + 8 + part_format::kDigestSize + f->size;
    return raw;
}

struct CCtxFree {
    void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};

// One zstd frame written to a file as the container bytes stream in.
class FrameWriter {
public:
    // Sets every compression parameter before the first write; rawSize is pledged, and zstd fails
    // the frame if a different number of bytes arrives.
    std::string open(const fs::path& file, int level, int threads, std::uint64_t rawSize) {
        ctx_.reset(ZSTD_createCCtx());
        ZSTD_CCtx_setParameter(ctx_.get(), ZSTD_c_compressionLevel, level);
        // The launcher refuses windows above 2^27; levels that want more are held to it.
        ZSTD_compressionParameters cp = ZSTD_getCParams(level, rawSize, 0);
        if (cp.windowLog > static_cast<unsigned>(part_format::kMaxWindowLog))
            ZSTD_CCtx_setParameter(ctx_.get(), ZSTD_c_windowLog, part_format::kMaxWindowLog);
        ZSTD_CCtx_setParameter(ctx_.get(), ZSTD_c_checksumFlag, 0);  // parts carry SHA-256 already
        // Any number of workers gives the same bytes, but no workers at all would not.
        ZSTD_CCtx_setParameter(ctx_.get(), ZSTD_c_nbWorkers, std::max(threads, 1));
        ZSTD_CCtx_setPledgedSrcSize(ctx_.get(), rawSize);
        // ZSTD_CStreamOutSize is zstd's suggested output size, enough for one block per round.
        out_.resize(ZSTD_CStreamOutSize());
        file_ = file;
        if (!handle_.open(file, platform::File::Mode::Create))
            return "не записать " + pathToUtf8(file);
        return {};
    }

    std::string write(const void* data, std::size_t size, bool last = false) {
        ZSTD_inBuffer in{data, size, 0};
        ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
        // Repeats until zstd has taken all input or, with `last`, until it reports the frame fully
        // flushed (0 left); each round writes whatever it produced.
        for (;;) {
            ZSTD_outBuffer out{out_.data(), out_.size(), 0};
            std::size_t left = ZSTD_compressStream2(ctx_.get(), &out, &in, mode);
            if (ZSTD_isError(left)) return std::string("ошибка сжатия: ") + ZSTD_getErrorName(left);
            if (!handle_.write(out_.data(), out.pos))
                return "не записать " + pathToUtf8(file_) + " (мало места?)";
            bool finished = last ? left == 0 : in.pos == in.size;
            if (finished) return {};
        }
    }

    std::string close() {
        if (!handle_.close()) return "не записать " + pathToUtf8(file_) + " (мало места?)";
        return {};
    }

private:
    std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx_;
    std::string out_;
    fs::path file_;
    platform::File handle_;
};

// `size` is the compressed file on disk; `raw` is the uncompressed length from rawPartSize.
struct WrittenPart {
    std::string file;  // below the content base path
    std::string sha256;
    std::uint64_t size = 0;
    std::uint64_t raw = 0;
};

std::string writePart(const std::vector<const SourceFile*>& files, const fs::path& out,
                      const std::string& name, const ReleaseOptions& options,
                      const std::string& label, const ProgressLine& progress, WrittenPart& part) {
    part.file = name;
    part.raw = rawPartSize(files);
    fs::path target = out / name;
    // The part is written under a .tmp name and renamed at the end, so a partial part never sits
    // under its final name.
    fs::path temp = target;
    temp += ".tmp";
    if (!ensureFolder(target.parent_path()))
        return "не создать папку " + pathToUtf8(target.parent_path());
    FrameWriter frame;
    std::string error = frame.open(temp, options.level, options.threads, part.raw);
    auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    Throttle report(progress);
    std::uint64_t done = 0;
    // Each later step runs only while `error` is empty, so after any failure the frame is still
    // closed and the temporary file deleted.
    if (error.empty()) error = frame.write(part_format::header().data(), part_format::kHeaderSize);
    for (std::size_t i = 0; i < files.size() && error.empty(); ++i) {
        const SourceFile& f = *files[i];
        std::string head = part_format::entryHeader(f.path, f.size, f.rawDigest);
        error = frame.write(head.data(), head.size());
        platform::File in;
        if (error.empty() && !in.open(f.source, platform::File::Mode::ReadSequential))
            error = "не прочитать файл " + f.path;
        platform::Sha256 hash;
        // Reads exactly the size recorded at hashing, hashing again as it goes, so the entry
        // header and the content agree.
        std::uint64_t remaining = f.size;
        while (error.empty() && remaining > 0) {
            std::size_t want = remaining < kChunk ? static_cast<std::size_t>(remaining) : kChunk;
            std::int64_t got = in.read(buffer.get(), want);
            if (got < 0) error = "не прочитать файл " + f.path;
            if (got <= 0) break;
            hash.update(buffer.get(), static_cast<std::size_t>(got));
            error = frame.write(buffer.get(), static_cast<std::size_t>(got));
            remaining -= static_cast<std::uint64_t>(got);
            done += static_cast<std::uint64_t>(got);
            // Percent of part.raw; the max with 1 keeps the division defined.
            report(label + ": " +
                   std::to_string(done * 100 / std::max<std::uint64_t>(part.raw, 1)) + "%");
        }
        // The part must hold exactly what the manifest says, or it would fail on every machine.
        char extra = 0;
        // The file must give exactly f.size bytes, with one more read returning 0, and the same
        // digest as in hashAndStore; otherwise it changed after hashing.
        if (error.empty() && (remaining > 0 || in.read(&extra, 1) != 0 ||
                              rawToHex(hash.finish()) != hexLower(f.rawDigest)))
            error = "файл изменился во время публикации: " + f.path;
    }
    if (error.empty()) error = frame.write(part_format::terminator().data(), 2, true);
    // Closed even after an error so the handle is released before the temporary file is deleted; a
    // close failure is reported only when nothing failed earlier.
    std::string closed = frame.close();
    if (error.empty()) error = closed;
    if (error.empty() && platform::replaceFile(temp, target) != 0)
        error = "не записать " + pathToUtf8(target);
    if (!error.empty()) {
        platform::deleteFile(temp);
        return error;
    }
    std::error_code ec;
    part.size = fs::file_size(target, ec);
    // The part's size and SHA-256 for the manifest are taken from the renamed file on disk.
    if (!sha256OfFile(target, part.sha256)) return "не прочитать " + pathToUtf8(target);
    report(label + ": 100%, " + formatSize(part.size), true);
    return {};
}

// Names the set of parts after everything that shapes their bytes, so a launcher never
// resumes a first installation with parts of another release.
std::string packsBase(const std::vector<SourceFile>& files, const ReleaseOptions& options) {
    // The key covers a fixed prefix, the level, the part count and each file's path, size and
    // digest; threads are left out because the output does not depend on them. Changing the level
    // from 12 to 19 therefore gives another base.
    std::string key =
        "zorp1\n" + std::to_string(options.level) + "\n" + std::to_string(options.parts) + "\n";
    for (const SourceFile& f : files)
        key += f.path + '\0' + std::to_string(f.size) + '\0' + hexLower(f.rawDigest) + '\n';
    return sha256Hex(key).substr(0, 16);
}

}  // namespace

std::string pathProblem(const std::string& path) {
    // Checks in order: isSafePartPath, no backslash, the name unchanged after conversion to UTF-16
    // and back, and length at most part_format::kMaxNameLength.
    if (!isSafePartPath(path)) return "такой путь лоадер не примет";
    if (path.find('\\') != std::string::npos)
        return "обратная косая черта в имени (лоадер считает её разделителем)";
    if (utf16ToUtf8(utf8ToUtf16(path)) != path) return "имя не в кодировке UTF-8";
    if (path.size() > part_format::kMaxNameLength) return "путь длиннее 65535 байт";
    return {};
}

std::string publishRelease(const ReleaseOptions& options, const ProgressLine& progress) {
    std::error_code ec;
    if (!fs::is_directory(options.gameFolder, ec))
        return "нет папки игры " + pathToUtf8(options.gameFolder);
    // Refused so that the output is never collected as part of the game being published.
    if (isInside(options.outFolder, options.gameFolder))
        return "папка выпуска не может лежать внутри папки игры";
    if (options.level < 1 || options.level > ZSTD_maxCLevel())
        return "уровень сжатия должен быть от 1 до " + std::to_string(ZSTD_maxCLevel());
    if (options.parts < 0 || options.parts > 999) return "число частей должно быть от 0 до 999";
    // The launch path gets the same isSafePartPath check as file paths, and below it must equal a
    // collected path exactly.
    if (!isSafePartPath(options.launchExe))
        return "недопустимый путь файла запуска: " + options.launchExe;

    std::vector<SourceFile> files;
    std::string error = collectFiles(options.gameFolder, files);
    if (error.empty()) error = markPresenceOnly(options.presenceOnly, files);
    if (!error.empty()) return error;
    bool exeFound = std::any_of(files.begin(), files.end(),
                                [&](const SourceFile& f) { return f.path == options.launchExe; });
    if (!exeFound) return "файл запуска не найден в папке игры: " + options.launchExe;
    // The output folder is created only after every check, so refused input leaves nothing behind.
    if (!ensureFolder(options.outFolder))
        return "не создать папку " + pathToUtf8(options.outFolder);

    // Must run before compression, the parts and the manifest, which all use the sizes and digests
    // it fills in.
    error = hashAndStore(files, options.outFolder, progress);
    if (error.empty()) error = compressObjects(files, options.outFolder, options, progress);
    if (!error.empty()) return error;

    nlohmann::json manifest;
    manifest["format"] = 1;
    manifest["version"] = options.version;
    manifest["objects"] = "objects/";
    manifest["launch"] = {{"exe", options.launchExe}, {"args", options.launchArgs}};
    std::uint64_t totalSize = 0;
    nlohmann::json list = nlohmann::json::array();
    for (const SourceFile& f : files) {
        nlohmann::json item = {{"p", f.path}, {"s", f.size}, {"h", hexLower(f.rawDigest)}};
        // Presence-only files are still hashed and stored; they differ in the manifest only by
        // "m": 1.
        if (f.presenceOnly) item["m"] = 1;
        list.push_back(std::move(item));
        totalSize += f.size;
    }
    manifest["totalSize"] = totalSize;
    manifest["files"] = std::move(list);

    // With parts=0 the manifest has no "packs" key.
    if (options.parts > 0) {
        std::string base = packsBase(files, options);
        auto groups = splitIntoParts(files, options.parts);
        nlohmann::json parts = nlohmann::json::array();
        // Parts are numbered from 1, and groups.size() can be smaller than options.parts.
        for (std::size_t n = 1; n <= groups.size(); ++n) {
            WrittenPart part;
            std::string label =
                "часть " + std::to_string(n) + " из " + std::to_string(groups.size());
            error = writePart(groups[n - 1], options.outFolder,
                              "packs/" + base + "/part-" + std::to_string(n) + ".zst", options,
                              label, progress, part);
            if (!error.empty()) return error;
            parts.push_back({{"file", part.file},
                             {"sha256", part.sha256},
                             {"size", part.size},
                             {"raw", part.raw}});
        }
        manifest["packs"] = {{"base", base}, {"parts", std::move(parts)}};
    }

    fs::path manifestFile = options.outFolder / "manifest.json";
    // Written only after every object and part is in place, so the manifest never names a file
    // still being written.
    error = writeSignedFile(manifestFile, manifest.dump(), options.sign);
    if (!error.empty()) return error;
    if (progress)
        progress("готово: файлов " + std::to_string(files.size()) + ", " + formatSize(totalSize));
    return {};
}

}  // namespace zor::publish
