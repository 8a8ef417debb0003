/*
 * Checks parseManifest, which turns a manifest body into file entries, launch settings and
 * optional pack parts, and gameFilePath, which maps a manifest path into the game folder. A format
 * other than the integer 1 is refused as outdated; other faults of structure or value are refused
 * as damaged, and a refused result carries no files. Faults in pack parts drop only the packs and
 * keep the files.
 */
#include "patcher/manifest.h"
#include "storage/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zor {
namespace {

// A well-formed digest: 64 lowercase hex characters.
const std::string kDigest(64, 'a');

// Builds the smallest accepted body: format 1, an empty launch object and the given file list,
// with extra members appended after it.
std::string withFiles(const std::string& files, const std::string& extra = "") {
    return R"({"format":1,"launch":{},"files":[)" + files + "]" + extra + "}";
}

// A file entry of size 1 whose digest can be replaced to test its checks.
std::string fileEntry(const std::string& path, const std::string& digest = kDigest) {
    return R"({"p":")" + path + R"(","s":1,"h":")" + digest + R"("})";
}

TEST(ParseManifest, ReadsEveryFieldInOrder) {
    const std::string body = R"({"format":1,"version":"1.2","objects":"store/","totalSize":300,
        "launch":{"exe":"Bin/Game.exe","args":"-t {token} -u {login}"},
        "files":[{"p":"Data/x.pak","s":100,"h":")" +
                             kDigest + R"("},
                 {"p":"user.cfg","s":2,"h":")" +
                             std::string(64, 'b') + R"(","m":1}],
        "packs":{"base":"b1","parts":[{"file":"parts/p1.zst","sha256":")" +
                             std::string(64, 'c') +
                             R"(","size":50,"raw":200},
                                      {"file":"parts/p2.zst","sha256":")" +
                             std::string(64, 'd') +
                             R"(","size":7}]},
        "unknown":{"ignored":true}})";
    // The unknown member is skipped without an error.
    ManifestResult r = parseManifest(body);
    ASSERT_EQ(r.error, "");
    const Manifest& m = r.manifest;
    EXPECT_EQ(m.version, "1.2");
    EXPECT_EQ(m.objectsPrefix, "store/");
    EXPECT_EQ(m.launchExe, "Bin/Game.exe");
    EXPECT_EQ(m.launchArgs, "-t {token} -u {login}");
    EXPECT_EQ(m.totalSize, 300u);
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[0].path, "Data/x.pak");
    EXPECT_EQ(m.files[0].size, 100u);
    EXPECT_FALSE(m.files[0].presenceOnly);
    // "m":1 marks user.cfg as presence-only.
    EXPECT_TRUE(m.files[1].presenceOnly);
    EXPECT_EQ(m.packsBase, "b1");
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].file, "parts/p1.zst");
    EXPECT_EQ(m.parts[0].rawSize, 200u);
    EXPECT_EQ(m.parts[1].size, 7u);
    // A part without "raw" has an unpacked size of 0.
    EXPECT_EQ(m.parts[1].rawSize, 0u);
}

TEST(ParseManifest, EmptyLaunchAndMissingKeysTakeDefaults) {
    // An empty launch object gives the default exe and argument pattern, and a missing objects key
    // gives "objects/".
    ManifestResult r = parseManifest(withFiles(""));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.manifest.launchExe, "Hollowpeak.exe");
    EXPECT_EQ(r.manifest.launchArgs, "/token {token}");
    EXPECT_EQ(r.manifest.objectsPrefix, "objects/");
    EXPECT_EQ(r.manifest.version, "");
    EXPECT_TRUE(r.manifest.parts.empty());
}

TEST(ParseManifest, RefusesBadBodiesWithTheirTexts) {
    const std::string outdated = "лоадер устарел: скачайте новый";
    const std::string damaged = "повреждённый манифест";
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {R"({"launch":{},"files":[]})", outdated},
        {R"({"format":2,"launch":{},"files":[]})", outdated},
        // Numbers beyond any integer, or fractions, are other formats, never converted.
        {R"({"format":1.5,"launch":{},"files":[]})", outdated},
        {R"({"format":1e120,"launch":{},"files":[]})", outdated},
        {R"({"format":-1,"launch":{},"files":[]})", outdated},
        {"[1]", damaged},
        {"not json", damaged},
        {R"({"format":1,"launch":{},"files":[]} trailing)", damaged},
        {R"({"format":1,"files":[]})", damaged},
        {R"({"format":1,"launch":"Game.exe","files":[]})", damaged},
        {R"({"format":1,"launch":{}})", damaged},
        {R"({"format":1,"launch":{},"files":{}})", damaged},
        {R"({"format":"1","launch":{},"files":[]})", damaged},
        {withFiles(R"({"p":"a","h":")" + kDigest + R"("})"), damaged},
        {withFiles(R"({"p":"a","s":-1,"h":")" + kDigest + R"("})"), damaged},
        {withFiles(R"({"p":"a","s":"1","h":")" + kDigest + R"("})"), damaged},
        {withFiles(fileEntry("../a")), damaged},
        {withFiles(fileEntry("Data/../../a")), damaged},
        {withFiles(fileEntry("C:a")), damaged},
        {withFiles(fileEntry("/etc/passwd")), damaged},
        {withFiles(fileEntry("a", std::string(63, 'a'))), damaged},
        {withFiles(fileEntry("a", std::string(65, 'a'))), damaged},
        // The digest names the download file: only lowercase hex may get there.
        {withFiles(fileEntry("a", std::string(64, 'A'))), damaged},
        {withFiles(
             fileEntry("a", "../../../../../../../../../../../../../../../../../../../../../x")),
         damaged},
        {withFiles(fileEntry("a"), R"(,"totalSize":-5)"), damaged},
    };
    // Paths that climb out with .., name a drive as in C:a or start at the root are damaged, as
    // are digests of 63 or 65 characters and sizes that are negative or strings; every refusal
    // also leaves the file list empty.
    for (const Case& c : cases) {
        ManifestResult r = parseManifest(c.body);
        EXPECT_EQ(r.error, c.error) << c.body;
        EXPECT_TRUE(r.manifest.files.empty()) << c.body;
    }
}

TEST(ParseManifest, PresenceOnlyMeansExactlyOne) {
    const std::pair<std::string, bool> cases[] = {
        {R"(,"m":1)", true},      {R"(,"m":1.0)", true}, {R"(,"m":0)", false},
        {R"(,"m":1e300)", false}, {R"(,"m":-1)", false}, {"", false},
    };
    // Only m numerically equal to one counts, so 1.0 does while 0, -1, 1e300 and a missing m do
    // not.
    for (const auto& [m, presenceOnly] : cases) {
        ManifestResult r =
            parseManifest(withFiles(R"({"p":"a","s":1,"h":")" + kDigest + "\"" + m + "}"));
        ASSERT_EQ(r.error, "") << m;
        EXPECT_EQ(r.manifest.files.at(0).presenceOnly, presenceOnly) << m;
    }
}

TEST(ParseManifest, BadPartsDropOnlyThePacks) {
    const std::string goodPart = R"({"file":"p1","sha256":")" + kDigest + R"(","size":1})";
    const std::string cases[] = {
        R"({"file":"../p2","sha256":")" + kDigest + R"(","size":1})",
        R"({"file":"p2","sha256":"abc","size":1})",
        R"({"file":"p2","sha256":")" + std::string(64, 'Z') + R"(","size":1})",
    };
    // Each case pairs a good part with a bad one; the bad one drops the whole parts list and its
    // base, while the file entry stays.
    for (const std::string& bad : cases) {
        ManifestResult r =
            parseManifest(withFiles(fileEntry("Data/x.pak"), R"(,"packs":{"base":"b","parts":[)" +
                                                                 goodPart + "," + bad + "]}"));
        ASSERT_EQ(r.error, "") << bad;
        EXPECT_TRUE(r.manifest.parts.empty()) << bad;
        EXPECT_EQ(r.manifest.packsBase, "") << bad;
        EXPECT_EQ(r.manifest.files.size(), 1u) << bad;
    }
    // Parts that are not a list, or an empty list, leave no packs behind either.
    for (const char* parts : {"[]", "{}", "5"}) {
        // An empty or non-list parts value also clears the base.
        ManifestResult r = parseManifest(
            withFiles("", std::string(R"(,"packs":{"base":"b","parts":)") + parts + "}"));
        EXPECT_EQ(r.error, "") << parts;
        EXPECT_EQ(r.manifest.packsBase, "") << parts;
    }
    // Packs that are not an object are ignored; an object without parts is damage.
    EXPECT_EQ(parseManifest(withFiles("", R"(,"packs":[1,2])")).error, "");
    EXPECT_EQ(parseManifest(withFiles("", R"(,"packs":{"base":"b"})")).error,
              "повреждённый манифест");
}

TEST(GameFilePath, MapsBothSeparatorsInsideTheFolder) {
    const std::filesystem::path folder = "/games/zor";
    // Manifest paths join below the folder.
    EXPECT_EQ(gameFilePath(folder, "Data/x.pak"), "/games/zor/Data/x.pak");
    // Backslashes act as separators, so Data\Maps\a b.map is two folders deep.
    EXPECT_EQ(gameFilePath(folder, "Data\\Maps\\a b.map"), "/games/zor/Data/Maps/a b.map");
    // UTF-8 names convert the same way utf8ToPath converts them.
    EXPECT_EQ(gameFilePath(folder, "Данные/файл.pak"), utf8ToPath("/games/zor/Данные/файл.pak"));
    // A part's name is not checked: broken UTF-8 becomes U+FFFD, as on Windows.
    EXPECT_EQ(gameFilePath(folder, "bad\xff.pak"), utf8ToPath("/games/zor/bad\xEF\xBF\xBD.pak"));
    // Even an unchecked absolute path stays below the folder.
    EXPECT_EQ(gameFilePath(folder, "/etc/passwd"), "/games/zor//etc/passwd");
    // The result is a proper path: its parent is the file's own folder.
    EXPECT_EQ(gameFilePath(folder, "Data\\x.pak").parent_path(), "/games/zor/Data");
}

}  // namespace
}  // namespace zor
