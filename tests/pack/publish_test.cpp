/*
 * Tests the release publisher and the launcher publisher from the outside. The Publish fixture
 * builds a small game folder in a temporary directory and runs publishRelease on it. The tests
 * then read manifest.json and the object store back, unpack every packed part through extractPart,
 * and hand the manifest to the launcher's own parser. makeGame must run before publish. The
 * fixture's publish always sets gameFolder, and sets outFolder only when a case left it empty.
 * Other tests check repeatable output, an object store that only grows, refusals that leave no
 * manifest, progress lines, and the launcher copy with its description file.
 */
#include "publish/launcher_release.h"
#include "publish/release.h"

#include "chunk/chunk_checks.h"
#include "pack/extract.h"
#include "patcher/manifest.h"
#include "storage/digest.h"
#include "support/player_rights.h"
#include "support/temp_dir.h"
#include "support/zstd_stream.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

namespace zor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Relative path -> content of every file below `root`.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    // Only regular files are kept, and keys use generic_string, so paths come out with '/'
    // whatever the platform and match the manifest's "p" values.
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            out[fs::relative(item.path(), root).generic_string()] = readFile(item.path());
    return out;
}

// Every fourth byte comes from the seeded generator and the rest repeat 'a'..'g' (i=1 gives 'b',
// i=7 gives 'a'). The data therefore compresses only in part, and one seed always yields the same
// bytes.
std::string mixedBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        out[i] = i % 4 == 0 ? static_cast<char>(gen()) : static_cast<char>('a' + i % 7);
    return out;
}

class Publish : public ::testing::Test {
protected:
    TempDir dir;
    fs::path game = dir / "game";
    fs::path out = dir / "out";

    // Seven content files: 3<<20 = 3145728 bytes of big.pak, 70000 of the map, one empty file and
    // four short texts, 3215756 bytes in all. The index under .zor is the eighth file and must not
    // be published.
    void makeGame() {
        writeFile(game / "Hollowpeak.exe", "MZ the game");
        writeFile(game / "Data/big.pak", mixedBytes(3 << 20, 1));
        writeFile(game / "Data/maps/Карта 1.map", mixedBytes(70000, 2));
        writeFile(game / "Data/empty.bin", "");
        writeFile(game / "config/user.cfg", "volume=3");
        writeFile(game / "config/keys.cfg", "w=up");
        writeFile(game / "readme.txt", "hello");
        writeFile(game / ".zor/index.json", "{}");  // a tester's own install state is no content
    }

    // Taken by value so each call can fill in the folders without touching the caller's options.
    std::string publish(publish::ReleaseOptions options) {
        options.gameFolder = game;
        if (options.outFolder.empty()) options.outFolder = out;
        return publish::publishRelease(options);
    }

    json manifest(const fs::path& folder) {
        return json::parse(readFile(folder / "manifest.json"));
    }
};

TEST_F(Publish, ReleaseUnpacksByteForByteThroughExtraction) {
    makeGame();
    publish::ReleaseOptions options;
    options.version = "0.9.1";
    options.launchArgs = "-token {token} -user {login}";
    // Marks everything under config/ as presence-only, which the loop below expects as "m": 1 on
    // those files and 0 or absent elsewhere.
    options.presenceOnly = {"config/"};
    options.parts = 3;
    ASSERT_EQ(publish(options), "");

    json m = manifest(out);
    EXPECT_EQ(m["format"], 1);
    EXPECT_EQ(m["version"], "0.9.1");
    EXPECT_EQ(m["objects"], "objects/");
    EXPECT_EQ(m["launch"],
              (json{{"exe", "Hollowpeak.exe"}, {"args", "-token {token} -user {login}"}}));

    auto source = treeOf(game);
    // The publisher leaves out the tester's install state, so it is dropped before comparing.
    source.erase(".zor/index.json");
    std::uint64_t total = 0;
    std::map<std::string, std::string> listed;
    for (const json& f : m["files"]) {
        std::string path = f["p"], digest = f["h"];
        ASSERT_TRUE(source.count(path)) << path;
        EXPECT_EQ(f["s"], source[path].size());
        EXPECT_EQ(digest, sha256Hex(source[path]));
        EXPECT_EQ(f.value("m", 0), path.rfind("config/", 0) == 0 ? 1 : 0) << path;
        // Objects are stored under a folder named by the digest's first two characters.
        EXPECT_TRUE(readFile(out / "objects" / digest.substr(0, 2) / digest) == source[path])
            << path;
        listed[path] = digest;
        total += source[path].size();
    }
    EXPECT_EQ(listed.size(), source.size());
    EXPECT_EQ(m["totalSize"], total);

    const json& parts = m["packs"]["parts"];
    ASSERT_EQ(parts.size(), 3u);
    fs::path installed = dir / "installed";
    std::vector<std::string> order;
    for (const json& p : parts) {
        fs::path file = out / p["file"].get<std::string>();
        std::string digest;
        ASSERT_TRUE(sha256OfFile(file, digest));
        EXPECT_EQ(p["sha256"], digest);
        EXPECT_EQ(p["size"], fs::file_size(file));
        EXPECT_TRUE(isSafePartPath(p["file"].get<std::string>()));
        std::atomic<bool> cancel{false};
        std::atomic<std::uint64_t> written{0};
        std::uint64_t rawContent = 0;
        std::string error = extractPart(
            file,
            [&](const std::string& path) {
                // Paths the part names but isSafePartPath refuses map to an empty path, which
                // extractPart gets as the target.
                return isSafePartPath(path) ? installed / path : fs::path();
            },
            [&](const PackedFile& f, const fs::path&) {
                EXPECT_EQ(f.sha256, listed[f.path]);
                // Per entry the test counts 2 bytes, the path, 8 bytes and a 32-byte digest. For
                // "readme.txt" that adds 2 + 10 + 8 + 32 = 52.
                rawContent += 2 + f.path.size() + 8 + 32;
                order.push_back(f.path);
            },
            cancel, written);
        EXPECT_EQ(error, "");
        // "raw" must equal an 8-byte header, the entry headers, the content bytes extractPart
        // reports as written, and a 2-byte terminator.
        EXPECT_EQ(p["raw"], 8 + rawContent + written + 2);
    }
    // Equal trees show that the three parts together place each published file exactly once and
    // with its original bytes.
    EXPECT_TRUE(treeOf(installed) == source);

    // And the launcher's own parser takes it as it is.
    ManifestResult parsed = parseManifest(readFile(out / "manifest.json"));
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.manifest.files.size(), source.size());
    EXPECT_EQ(parsed.manifest.parts.size(), 3u);
    EXPECT_EQ(parsed.manifest.packsBase, m["packs"]["base"]);
    EXPECT_EQ(parsed.manifest.launchArgs, "-token {token} -user {login}");
    // Entries are collected across all parts in extraction order. A sorted result means files are
    // split into parts as contiguous runs of the manifest's sorted list.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));  // parts follow the manifest's order
}

TEST_F(Publish, SameInputGivesTheSameBytes) {
    makeGame();
    publish::ReleaseOptions options;
    options.parts = 2;
    // One thread and then two must produce identical output trees, so worker scheduling may not
    // change any byte.
    options.threads = 1;
    ASSERT_EQ(publish(options), "");
    options.threads = 2;
    options.outFolder = dir / "again";
    ASSERT_EQ(publish(options), "");
    EXPECT_TRUE(treeOf(out) == treeOf(dir / "again"));

    // Another level makes other parts, and so another base.
    options.level = 3;
    options.outFolder = dir / "level3";
    ASSERT_EQ(publish(options), "");
    EXPECT_NE(manifest(out)["packs"]["base"], manifest(dir / "level3")["packs"]["base"]);
}

TEST_F(Publish, WithoutPartsTheManifestHasNoPacks) {
    makeGame();
    publish::ReleaseOptions options;
    options.parts = 0;
    ASSERT_EQ(publish(options), "");
    EXPECT_FALSE(manifest(out).contains("packs"));
    EXPECT_FALSE(fs::exists(out / "packs"));
}

// Beside every object its compressed form, named alike: a big file in chunks with their
// table, a small one as a single frame; any zstd reader gives the object back.
TEST_F(Publish, WritesTheCompressedFormBesideEachObject) {
    makeGame();
    // Same seed and size as big.pak, so the content and digest are the same. The expected set
    // collapses the two into one object.
    writeFile(game / "Data/copy.pak", mixedBytes(3 << 20, 1));  // big.pak again: one object
    publish::ReleaseOptions options;
    options.parts = 0;
    ASSERT_EQ(publish(options), "");

    std::set<std::string> expected;
    const json m = manifest(out);
    for (const json& f : m["files"]) {
        const std::string path = f["p"], digest = f["h"];
        const std::uint64_t size = f["s"];
        const fs::path raw = out / "objects" / digest.substr(0, 2) / digest;
        const std::string packed = readFile(fs::path(raw) += ".zst");
        expected.insert(digest.substr(0, 2) + "/" + digest);
        expected.insert(digest.substr(0, 2) + "/" + digest + ".zst");
        EXPECT_TRUE(test::unpackZstdStream(packed) == readFile(raw)) << path;
        chunk::ChunkTable table;
        // Big files must carry a chunk table built with the default average and more than three
        // chunks. Below kChunkedFileSize, readTable must fail.
        if (size >= chunk::kChunkedFileSize) {
            ASSERT_TRUE(test::readTable(packed, size, table)) << path;
            EXPECT_EQ(table.footer.params.avg, chunk::kDefaultParams.avg);
            EXPECT_GT(table.footer.count, 3u) << path;
        } else {
            EXPECT_FALSE(test::readTable(packed, size, table)) << path;
            // A first frame that spans the whole .zst file means the small object is exactly one
            // zstd frame.
            EXPECT_EQ(ZSTD_findFrameCompressedSize(packed.data(), packed.size()), packed.size())
                << path;
        }
    }
    // Nothing else in the store: no temporary file left, no object twice.
    std::set<std::string> stored;
    for (const auto& item : fs::recursive_directory_iterator(out / "objects"))
        if (item.is_regular_file())
            stored.insert(fs::relative(item.path(), out / "objects").generic_string());
    // Comparing whole sets also catches leftover temporary files and any object written under a
    // second name.
    EXPECT_EQ(stored, expected);
}

// Objects are named by their content: a release that changes nothing writes no object, and
// one that changes a file adds that file's two and touches no other.
TEST_F(Publish, UnchangedFilesWriteNoNewObjects) {
    makeGame();
    publish::ReleaseOptions options;
    options.parts = 0;
    using Identity = std::pair<std::uint64_t, fs::file_time_type>;
    auto objects = [&] {
        std::map<std::string, Identity> found;
        for (const auto& item : fs::recursive_directory_iterator(out / "objects"))
            if (item.is_regular_file())
                found[item.path().filename().string()] = {test::fileIdentity(item.path()),
                                                          fs::last_write_time(item.path())};
        return found;
    };
    ASSERT_EQ(publish(options), "");
    const auto first = objects();
    // Seven distinct contents, each stored raw and as .zst, give 14 files.
    ASSERT_EQ(first.size(), 14u);
    ASSERT_EQ(publish(options), "");
    EXPECT_EQ(objects(), first);

    writeFile(game / "readme.txt", "hello again");
    ASSERT_EQ(publish(options), "");
    auto third = objects();
    // The old readme objects stay as well, so publishing never prunes the store. Only the two new
    // ones are added.
    for (const auto& [name, identity] : first) EXPECT_TRUE(third[name] == identity) << name;
    const std::string digest = sha256Hex("hello again");
    EXPECT_EQ(third.count(digest), 1u);
    EXPECT_EQ(third.count(digest + ".zst"), 1u);
    EXPECT_EQ(third.size(), first.size() + 2);
}

TEST_F(Publish, RefusesWhatTheLauncherCouldNotInstall) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&, publish::ReleaseOptions&)> setUp;
        std::string error;  // the output must contain it
    };
    // Each case either plants a bad entry in the game folder or sets a bad option. Its expected
    // text only has to appear somewhere in the returned error.
    const Case cases[] = {
        {"backslash in a name",
         [](const fs::path& g, auto&) { writeFile(g / "Data/a\\b.pak", "x"); },
         "Data/a\\b.pak: обратная косая черта"},
        {"colon in a name", [](const fs::path& g, auto&) { writeFile(g / "C:x", "x"); },
         "C:x: такой путь"},
        {"not UTF-8", [](const fs::path& g, auto&) { writeFile(g / "bad\xff.txt", "x"); },
         "bad\xff.txt: имя не в кодировке UTF-8"},
        {"names differing in case",
         [](const fs::path& g, auto&) { writeFile(g / "README.TXT", "x"); },
         "readme.txt: отличается от README.TXT только регистром"},
        {"a pipe", [](const fs::path& g, auto&) { mkfifo((g / "pipe").c_str(), 0600); },
         "pipe: не обычный файл"},
        {"link to a folder",
         [](const fs::path& g, auto&) { fs::create_directory_symlink(g / "Data", g / "more"); },
         "more: ссылка на папку"},
        {"missing launch file", [](const fs::path&, auto& o) { o.launchExe = "Game.exe"; },
         "файл запуска не найден в папке игры: Game.exe"},
        {"unsafe launch file", [](const fs::path&, auto& o) { o.launchExe = "../x.exe"; },
         "недопустимый путь файла запуска: ../x.exe"},
        {"unknown presence-only path", [](const fs::path&, auto& o) { o.presenceOnly = {"conf"}; },
         "нет такого файла или папки в папке игры: conf"},
        {"output inside the game", [](const fs::path& g, auto& o) { o.outFolder = g / "release"; },
         "папка выпуска не может лежать внутри папки игры"},
        {"level out of range", [](const fs::path&, auto& o) { o.level = 23; },
         "уровень сжатия должен быть от 1 до 22"},
    };
    for (const Case& c : cases) {
        // Game and output are rebuilt for every case so one case's planted file or output cannot
        // leak into the next.
        fs::remove_all(game);
        fs::remove_all(out);
        makeGame();
        publish::ReleaseOptions options;
        c.setUp(game, options);
        std::string error = publish(options);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // A refused release must stop before any manifest reaches the output folder.
        EXPECT_FALSE(fs::exists(out / "manifest.json")) << c.name;
    }
}

TEST_F(Publish, UnreadableFileIsNamed) {
    makeGame();
    // The temp folder and the output are opened to everyone so the player account can reach them.
    // Only readme.txt is closed, and runAsPlayer makes that mode count.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(game / "readme.txt", fs::perms::none);
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    EXPECT_TRUE(test::runAsPlayer([&] {
        publish::ReleaseOptions options;
        options.gameFolder = game;
        options.outFolder = out;
        return publish::publishRelease(options) == "не прочитать файл readme.txt";
    }));
}

TEST_F(Publish, ReportsProgressToTheEnd) {
    makeGame();
    std::vector<std::string> lines;
    publish::ReleaseOptions options;
    options.gameFolder = game;
    options.outFolder = out;
    ASSERT_EQ(publish::publishRelease(options, [&](const std::string& l) { lines.push_back(l); }),
              "");
    ASSERT_FALSE(lines.empty());
    // 7 files and 3215756 bytes, which is about 3.07 MiB and prints as 3.1.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "файлы: 7 из 7, 3.1 МБ"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "сжатые объекты: 7 из 7, 3.1 МБ из 3.1 МБ"),
              lines.end());
    EXPECT_EQ(lines.back().rfind("готово: файлов 7, ", 0), 0u) << lines.back();
}

TEST(PublishLauncher, WritesTheDescriptionAfterTheExecutable) {
    TempDir dir;
    // The literal is split so the hex escape stops after 7f instead of taking the following E as
    // another hex digit. The whole text is 1 + 22 = 23 bytes.
    writeFile(dir / "build/ZorLauncher", "\x7f"
                                         "ELF new launcher build");
    publish::LauncherOptions options;
    options.executable = dir / "build/ZorLauncher";
    options.outFolder = dir / "cdn";
    options.version = "1.1.7";
    publish::LauncherDescription written;
    ASSERT_EQ(publish::publishLauncher(options, written), "");

    fs::path description = dir / "cdn/launcher/latest-linux-x86_64.json";
    EXPECT_EQ(written.descriptionFile, description);
    json d = json::parse(readFile(description));
    EXPECT_EQ(d, (json{{"version", "1.1.7"},
                       {"sha256", sha256Hex("\x7f"
                                            "ELF new launcher build")},
                       {"file", "ZorLauncher-1.1.7"},
                       {"size", 23}}));
    fs::path copy = dir / "cdn/launcher/ZorLauncher-1.1.7";
    EXPECT_EQ(readFile(copy), "\x7f"
                              "ELF new launcher build");
    // The published copy must be executable: 0755 after masking off the type bits.
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    // A Linux build writes only the platform-named description, never the plain latest.json.
    EXPECT_FALSE(fs::exists(dir / "cdn/launcher/latest.json"));

    // With windows set, the same executable is described in latest.json and copied under an .exe
    // name.
    options.windows = true;
    ASSERT_EQ(publish::publishLauncher(options, written), "");
    EXPECT_EQ(json::parse(readFile(dir / "cdn/launcher/latest.json"))["file"],
              "ZorLauncher-1.1.7.exe");
}

TEST(PublishLauncher, AWindowsProgramGetsTheWindowsDescriptionByItself) {
    TempDir dir;
    writeFile(dir / "build/ZorLauncher.exe", "MZ\x90 windows launcher build");
    // Aggregate order is executable, outFolder, version. The windows flag is left false here, yet
    // the description still goes to latest.json.
    publish::LauncherOptions options{dir / "build/ZorLauncher.exe", dir / "cdn", "1.1.8"};
    publish::LauncherDescription written;
    ASSERT_EQ(publish::publishLauncher(options, written), "");
    EXPECT_EQ(written.descriptionFile, dir / "cdn/launcher/latest.json");
    EXPECT_EQ(json::parse(readFile(dir / "cdn/launcher/latest.json"))["file"],
              "ZorLauncher-1.1.8.exe");
    // A Linux launcher must never be offered a Windows program.
    EXPECT_FALSE(fs::exists(dir / "cdn/launcher/latest-linux-x86_64.json"));
}

TEST(PublishLauncher, RefusesWhatTheLauncherWouldRefuseOrNeverTakeAsNewer) {
    TempDir dir;
    writeFile(dir / "ZorLauncher", "build");
    struct Case {
        std::string version, fileName;
        const char* error;  // prefix
    };
    // Every bad version and every bad file name must fail with the given prefix before anything is
    // written.
    const Case cases[] = {
        {"1.1.7-beta", "", "версия лоадера должна быть"},
        {"1..2", "", "версия лоадера должна быть"},
        {"", "", "версия лоадера должна быть"},
        {"1.2.3.4.5", "", "версия лоадера должна быть"},
        {"v2", "", "версия лоадера должна быть"},
        {"1.2", "sub/x", "недопустимое имя файла лоадера: sub/x"},
        {"1.2", "..x", "недопустимое имя файла лоадера"},
        {"1.2", "a\\b", "недопустимое имя файла лоадера"},
    };
    for (const Case& c : cases) {
        // The fifth field overrides the copy's file name. A slash, a leading "..", or a backslash
        // makes it refused.
        publish::LauncherOptions options{dir / "ZorLauncher", dir / "cdn", c.version, false,
                                         c.fileName};
        publish::LauncherDescription written;
        EXPECT_EQ(publish::publishLauncher(options, written).rfind(c.error, 0), 0u)
            << c.version << " " << c.fileName;
    }
    // None of the refused cases left a description behind.
    EXPECT_FALSE(fs::exists(dir / "cdn/launcher/latest-linux-x86_64.json"));
    publish::LauncherOptions missing{dir / "nothing", dir / "cdn", "1.2"};
    publish::LauncherDescription written;
    // A missing executable is reported with its full path appended to the message.
    EXPECT_EQ(publish::publishLauncher(missing, written),
              "не прочитать файл лоадера " + (dir / "nothing").string());
}

}  // namespace
}  // namespace zor
