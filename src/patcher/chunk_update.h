// Big files of an update rebuilt from chunks: the compressed object's chunk table says which
// chunks the new file is made of, the old files on disk give the ones they already hold, and
// only the missing frames travel, by ranges over the update's connections. The new file is
// written beside the old one in the download folder and checked whole before anything moves.
//
// Kept in the download folder per file (named by the new digest), so a stopped run resumes:
//   <sha>.zortable   the table as read from the server (entries and footer)
//   <sha>.zorpart    the file being built, chunks written at their places
//   <sha>.zordone    the numbers of the chunks written so far (u32 each, in any order)
#pragma once

#include "chunk/chunk_table.h"
#include "net/http.h"
#include "net/retry.h"
#include "patcher/manifest.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zor {

// The name of a file's compressed object beside its raw object.
std::string compressedObjectPath(const std::string& rawObjectPath);

class ChunkUpdate {
public:
    struct Setup {
        std::filesystem::path dl;  // the download folder
        // The request path of a file's raw object.
        std::function<std::string(const ManifestFile&)> objectPath;
        const std::atomic<bool>* cancel = nullptr;
        std::atomic<std::uint64_t>* downloaded = nullptr;  // bytes that travelled
        RetryRule retry;
    };

    explicit ChunkUpdate(Setup setup);
    ~ChunkUpdate();
    ChunkUpdate(const ChunkUpdate&) = delete;
    ChunkUpdate& operator=(const ChunkUpdate&) = delete;

    // Reads the tables of the big files among `files` (stored ones first) and finds their
    // chunks in `oldFiles`. Files without a usable table are left to the caller. False only
    // when cancelled.
    bool plan(Http& http, const std::vector<const ManifestFile*>& files,
              const std::vector<std::filesystem::path>& oldFiles);

    // The files the plan covers, and the bytes still to travel for them (tables included
    // when they were fetched by this object).
    std::vector<const ManifestFile*> planned() const;
    std::uint64_t bytesToFetch() const;
    std::uint64_t tableBytesFetched() const;

    // Builds and checks every planned file with the given connections. A file whose table,
    // frames or result turn out wrong is dropped from the plan (see refused()); the others
    // are complete and verified in builtFile(). Empty, or the error that stopped the work
    // (a connection that kept failing, a full disk, cancelled).
    std::string build(const std::vector<Http*>& connections);

    // Files refused on the way: the caller fetches them another way.
    std::vector<const ManifestFile*> refused() const;
    std::filesystem::path builtFile(const ManifestFile& file) const;

    // Frames whose gap is at most this many bytes are fetched with their neighbours in one
    // request: below it a second request's headers and round trip cost more.
    static constexpr std::uint64_t kMergeGap = 8 * 1024;
    // Ranges are cut to about this size so that one file's frames spread over all connections.
    static constexpr std::uint64_t kRangeSpan = 4 << 20;

private:
    struct FilePlan;
    struct Job;
    struct Work;

    enum class TableRead { Ok, Refused, Unreachable };
    TableRead readTable(Http& http, FilePlan& plan);
    void followNeighbours(FilePlan& plan);
    void runJob(Http& http, Work& work, const Job& job);
    std::string fetchFrames(Http& http, const Job& job);
    std::string copyChunks(const Job& job);
    void refuse(FilePlan& plan);

    Setup setup_;
    std::vector<std::filesystem::path> sources_;
    std::vector<std::unique_ptr<FilePlan>> plans_;
    std::uint64_t tableBytes_ = 0;
};

}  // namespace zor
