/*
 * Runs Http::download against a local loopback server with scripted or static-file routes,
 * checking the file left on disk, the progress deltas reported and the requests the server saw.
 * Each test builds a Fixture holding a temp folder, the server, the target file, a cancel flag and
 * a ProgressLog; its download passes the start offset, an optional end, the progress sink and the
 * flag to the client. A 206 answer appends at start, while a 200 starts the file over and reports
 * a wrapped negative delta that undoes the earlier count. Failures come back as text, with an
 * empty string meaning success.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "loopback_server.h"
#include "net/http.h"
#include "scripted.h"
#include "storage/digest.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace zor {
namespace {

using loopback::Response;
using test::answer;
using test::withBody;

// Seeded, so every run serves the same bytes; each generator output is cut to one char.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Progress deltas as the patcher adds them: wrapping 64-bit arithmetic.
struct ProgressLog {
    std::vector<std::uint64_t> deltas;
    // Sums with unsigned wrap-around, so a "negative" delta cancels later bytes: 2^64 − 1000 plus
    // 3000 wraps to 2000.
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (auto d : deltas) sum += d;
        return sum;
    }
    std::function<void(const std::uint64_t&)> sink() {
        // Captures this, so the log must outlive every download that holds the sink; each Fixture
        // stays in place for its whole test.
        return [this](const std::uint64_t& delta) { deltas.push_back(delta); };
    }
};

struct Fixture {
    test::TempDir dir;
    loopback::Server server;
    std::filesystem::path file = dir / "part.bin";
    // Atomic because one test sets it from another thread while the download runs.
    std::atomic<bool> cancel{false};
    ProgressLog progress;

    // An end of 0 means open-ended; otherwise the range is half-open, so start 1000 and end 4000
    // send "bytes=1000-3999".
    std::string download(Http& http, std::uint64_t start, std::uint64_t end = 0,
                         std::string_view path = "/cdn/part.bin") {
        return http.download(path, file, start, progress.sink(), cancel, end);
    }
};

TEST(Download, StartAndEndCombinations) {
    const std::string existing(1000, 'e');
    const std::string body = randomBytes(3000, 1);
    struct Case {
        const char* name;
        std::uint64_t start, end;
        int status;
        std::string served;
        std::string range;  // header the server saw, "" = none
        std::string error;
        std::string fileAfter;  // content afterwards
        // In "resume answered whole" the deltas −1000 and 3000 total 2000, the net growth from the
        // 1000 existing bytes to the 3000-byte body. A bounded range answered with extra bytes or
        // with a 200 is refused, and the file and the progress stay as they were.
        std::vector<std::uint64_t> deltas;
    } cases[] = {
        {"whole", 0, 0, 200, body, "", "", body, {3000}},
        {"resume appended", 1000, 0, 206, body, "bytes=1000-", "", existing + body, {3000}},
        {"resume answered whole",
         1000,
         0,
         200,
         body,
         "bytes=1000-",
         "",
         body,
         {0 - std::uint64_t{1000}, 3000}},
        {"bounded range", 1000, 4000, 206, body, "bytes=1000-3999", "", existing + body, {3000}},
        {"range too long",
         100,
         200,
         206,
         std::string(150, 'x'),
         "bytes=100-199",
         "лишние данные от сервера",
         existing,
         {}},

        {"range answered whole",
         100,
         200,
         200,
         body,
         "bytes=100-199",
         "сервер не отдаёт файл по частям (HTTP 200)",
         existing,
         {}},
        {"unsatisfiable", 5000, 0, 416, "", "bytes=5000-", "HTTP 416", existing, {}},
        {"server error", 0, 0, 500, "oops", "", "HTTP 500", existing, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Response response = withBody(c.status, c.served);
        f.server.route("/cdn", answer(response));
        // The 1000 existing bytes show whether the download appended, truncated or left the file
        // alone.
        test::writeFile(f.file, existing);
        Http http(f.server.origin(), f.server.pin());

        EXPECT_EQ(f.download(http, c.start, c.end), c.error);
        EXPECT_EQ(test::readFile(f.file), c.fileAfter);
        EXPECT_EQ(f.progress.deltas, c.deltas);
        auto requests = f.server.requests();
        // Exactly one request per case: neither a refusal nor an error is retried.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/cdn/part.bin");
        // With start and end both 0 the header must be absent, not just empty.
        EXPECT_EQ(requests[0].hasHeader("Range"), !c.range.empty());
        EXPECT_EQ(requests[0].header("Range"), c.range);
    }
}

TEST(Download, BytesBeyondTheRangeAreRefused) {
    Fixture f;
    const std::string body = randomBytes(3000, 5);
    Response response = withBody(206, body);
    response.extra = std::string(300 * 1024, 'x');
    // The range asks for 3000 bytes; 300 KiB of extra data follows the body, and without a length
    // the client can only tell by counting.
    response.noContentLength = true;  // so the extra bytes read as more body
    f.server.route("/cdn", answer(response));
    test::writeFile(f.file, "head");
    Http http(f.server.origin(), f.server.pin());

    EXPECT_EQ(f.download(http, 1000, 4000), "лишние данные от сервера");
    // Whatever was kept is the start of the range, never a byte of the excess.
    std::string kept = test::readFile(f.file);
    ASSERT_GE(kept.size(), 4u);
    EXPECT_EQ(kept, "head" + body.substr(0, kept.size() - 4));
    // The count covers only bytes past the 4-byte head, so no byte of the excess was reported
    // either.
    EXPECT_EQ(f.progress.total(), kept.size() - 4);
}

TEST(Download, StaticFilesServeWholeFilesAndRanges) {
    Fixture f;
    // 600 KiB + 17 = 614417 bytes: two 262144-byte blocks and 90129 more, hence three deltas
    // below.
    const std::string content = randomBytes(600 * 1024 + 17, 2);  // several 256 KiB blocks
    // The name has a space and a non-ASCII letter, which must survive the request path to the
    // static route.
    test::writeFile(f.dir / "site/files/data ф.bin", content);
    f.server.route("/cdn", loopback::staticFiles(f.dir / "site"));
    Http http(f.server.origin(), f.server.pin());
    const std::string path = "/cdn/files/data ф.bin";

    EXPECT_EQ(f.download(http, 0, 0, path), "");
    EXPECT_EQ(test::readFile(f.file), content);
    EXPECT_EQ(f.progress.total(), content.size());
    EXPECT_EQ(f.progress.deltas.size(), 3u);  // two full blocks and the rest

    // Three segments appended one after another rebuild the file.
    std::filesystem::remove(f.file);
    f.progress.deltas.clear();
    // Segments [0,1), [1,300000) and [300000,end): one byte, 299999 bytes and the rest, each
    // appended to the previous.
    const std::uint64_t cuts[] = {0, 1, 300000, content.size()};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.download(http, cuts[i], cuts[i + 1], path), "") << i;
    }
    EXPECT_EQ(test::readFile(f.file), content);
    EXPECT_EQ(f.progress.total(), content.size());

    // Four downloads so far share one connection, so the client keeps it open between calls.
    EXPECT_EQ(f.server.connections().size(), 1u);  // all over one kept-alive connection

    // Starting at the file's size leaves nothing to serve, so the server answers 416.
    EXPECT_EQ(f.download(http, content.size(), 0, path), "HTTP 416");
    EXPECT_EQ(f.download(http, 0, 0, "/cdn/files/missing.bin"), "HTTP 404");
    // A path that climbs out of the served root is refused with 404.
    EXPECT_EQ(f.download(http, 0, 0, "/cdn/../site/files/data ф.bin"), "HTTP 404");
    // None of the failed calls above touched the complete file.
    EXPECT_EQ(test::readFile(f.file), content);
}

TEST(Download, FileHashCoversTheWholeFileWithoutReadingItBack) {
    const std::string content = randomBytes(300 * 1024 + 5, 3);
    const std::string prefix = content.substr(0, 1000);
    auto hexOf = [](platform::Sha256& hash) {
        platform::Digest d = hash.finish();
        return hexLower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    };
    // Runs once with a server that honours the range and once with one that sends the whole file
    // again.
    for (bool honoursRange : {true, false}) {
        Fixture f;
        test::writeFile(f.file, prefix);
        if (honoursRange) {
            test::writeFile(f.dir / "site/part.bin", content);
            f.server.route("/cdn", loopback::staticFiles(f.dir / "site"));
        } else {
            f.server.route("/cdn", answer(withBody(200, content)));  // the whole file again
        }
        Http http(f.server.origin(), f.server.pin());
        platform::Sha256 hash;
        hash.update(prefix.data(), prefix.size());  // the caller's part: the bytes on disk
        // Starts at the prefix's 1000 bytes with no end, so a 206 brings the remaining 306205 of
        // the 307205 bytes.
        ASSERT_EQ(http.download("/cdn/part.bin", f.file, prefix.size(), f.progress.sink(), f.cancel,
                                0, &hash),
                  "")
            << honoursRange;
        EXPECT_EQ(test::readFile(f.file), content) << honoursRange;
        // Either way the hash ends as the whole content's digest, so a 200 must restart it rather
        // than extend the caller's prefix.
        EXPECT_EQ(hexOf(hash), sha256Hex(content)) << honoursRange;
        // Ignoring the range, the server sent everything: the count started over first.
        EXPECT_EQ(f.progress.total(), content.size() - 1000) << honoursRange;
        if (!honoursRange) {
            EXPECT_EQ(f.progress.deltas.front(), 0 - 1000ull);
        }
    }
}

TEST(Download, DroppedConnectionIsResumedBySecondCall) {
    Fixture f;
    const std::string content = randomBytes(700 * 1024, 3);
    test::writeFile(f.dir / "site/part.bin", content);
    auto files = loopback::staticFiles(f.dir / "site");
    std::atomic<int> calls{0};
    f.server.route("/cdn", [&](const loopback::Request& request) {
        Response response = files(request);
        // Only the first call is cut short; the count is atomic because the handler runs on the
        // server's side.
        if (calls++ == 0) response.dropAfter = 400 * 1024;  // head and ~400 KiB, then gone
        return response;
    });
    Http http(f.server.origin(), f.server.pin());

    EXPECT_EQ(f.download(http, 0), "соединение оборвалось");
    std::uint64_t kept = std::filesystem::file_size(f.file);
    // The bytes that arrived are kept: more than one whole 256 KiB block, yet under the 400 KiB
    // the server sent including its head.
    EXPECT_GT(kept, 256u * 1024);  // the bytes that arrived are kept
    EXPECT_LT(kept, 400u * 1024);
    EXPECT_EQ(test::readFile(f.file), content.substr(0, kept));

    // Resumes where the file ends; the server must see "bytes=<kept>-" in the second request.
    EXPECT_EQ(f.download(http, kept), "");
    EXPECT_EQ(test::readFile(f.file), content);
    // The two calls' deltas together account for every byte of the file exactly once.
    EXPECT_EQ(f.progress.total(), content.size());
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kept) + "-");
}

TEST(Download, CancelBeforeTheCallStopsAfterTheStatus) {
    Fixture f;
    f.server.route("/cdn", answer(withBody(200, "fresh body")));
    test::writeFile(f.file, "old partial");
    Http http(f.server.origin(), f.server.pin());
    f.cancel = true;

    EXPECT_EQ(f.download(http, 0), "отменено");
    EXPECT_EQ(f.server.requests().size(), 1u);  // the request still went out
    EXPECT_EQ(test::readFile(f.file), "");      // and a 200 truncated the file
    EXPECT_TRUE(f.progress.deltas.empty());
}

TEST(Download, CancelDuringTheBodyKeepsWholeBlocks) {
    Fixture f;
    const std::string content = randomBytes(2 * 1024 * 1024, 4);
    test::writeFile(f.dir / "site/part.bin", content);
    f.server.route("/cdn", loopback::staticFiles(f.dir / "site"));
    Http http(f.server.origin(), f.server.pin());
    // Sets the flag at the first progress report, so the download stops after the first block.
    auto sink = [&](const std::uint64_t&) { f.cancel = true; };

    EXPECT_EQ(http.download("/cdn/part.bin", f.file, 0, sink, f.cancel), "отменено");
    std::uint64_t kept = std::filesystem::file_size(f.file);
    // Exactly one 256 KiB block is kept, and no partial block follows it.
    EXPECT_EQ(kept, 256u * 1024);
    EXPECT_EQ(test::readFile(f.file), content.substr(0, kept));
}

TEST(Download, CancelEndsAStalledTransfer) {
    Fixture f;
    Response stall = withBody(200, std::string(100000, 's'));
    stall.stallAfter = 1000;  // head and part of the body, then silence
    f.server.route("/cdn", answer(stall));
    HttpTimeouts slow;
    // A 60 s receive timeout means only the cancel flag, set after 300 ms, can end this download
    // within the test.
    slow.receiveMs = 60000;
    Http http(f.server.origin(), f.server.pin(), slow);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        f.cancel = true;
    });
    EXPECT_EQ(f.download(http, 0), "отменено");
    canceller.join();
}

TEST(Download, TransportFailuresGiveTheirTexts) {
    Fixture f;
    f.server.route("/cdn", answer(withBody(200, "data")));
    Response stall = withBody(200, std::string(100000, 's'));
    stall.stallAfter = 500;
    f.server.route("/cdn/stall", answer(stall));
    HttpTimeouts quick;
    // Shorter than the stall, so the client gives up on its own timeout.
    quick.receiveMs = 300;

    // The wrong pin makes the client refuse the server's certificate before any byte is written,
    // leaving "keep" in place.
    Http wrongKey(f.server.origin(), f.server.otherPin());
    test::writeFile(f.file, "keep");
    EXPECT_EQ(f.download(wrongKey, 0),
              "сертификат сервера не совпадает (возможна подмена соединения)");
    EXPECT_EQ(test::readFile(f.file), "keep");

    Http http(f.server.origin(), f.server.pin(), quick);
    // Wine passes the socket's timeout code through.
    EXPECT_THAT(f.download(http, 0, 0, "/cdn/stall"),
                test::orUnderWine("сервер не отвечает (таймаут)", "обрыв загрузки (10060)"));
}

}  // namespace
}  // namespace zor
