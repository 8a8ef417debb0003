// What only the Windows backend promises: access lists that let the user alone in, the
// read-only attribute and open handles around moves, the data protection's own blob, and
// the folders the system names.
#include "platform/file.h"
#include "platform/file_meta.h"
#include "platform/machine.h"
#include "platform/secret.h"
#include "platform/system.h"

#include "../probe.h"
#include "support/wine.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <dpapi.h>

#include <cstring>
#include <optional>
#include <regex>

namespace zor {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::vector<unsigned char> currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    const bool ok = GetTokenInformation(token, TokenUser, info.data(), size, &size);
    CloseHandle(token);
    if (!ok) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

// One allowing entry of an access list.
struct Entry {
    std::vector<unsigned char> sid;
    ACCESS_MASK mask = 0;
    BYTE inheritance = 0;
};

struct Access {
    bool protectedList = false;  // nothing inherited from the parent
    std::vector<Entry> entries;
    int otherEntries = 0;  // denying or other kinds
};

std::optional<Access> accessOf(const fs::path& path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    Access access;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    access.protectedList = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ++access.otherEntries;
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const auto* sid = reinterpret_cast<const unsigned char*>(&allowed->SidStart);
        access.entries.push_back(
            {{sid, sid + GetLengthSid(&allowed->SidStart)}, allowed->Mask, header->AceFlags});
    }
    LocalFree(descriptor);
    return access;
}

std::vector<unsigned char> systemSid() {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

// The list names the current user alone, with every right, and inherits nothing. Wine keeps
// no lists: it makes one up from the Unix mode bits, always with SYSTEM in it and never
// protected, so there the user and SYSTEM are the answer.
void expectUserOnly(const fs::path& path, BYTE inheritance) {
    SCOPED_TRACE(test::utf8Of(path));
    const std::optional<Access> access = accessOf(path);
    ASSERT_TRUE(access);
    std::vector<Entry> entries = access->entries;
    if (test::underWine())
        std::erase_if(entries, [](const Entry& e) { return e.sid == systemSid(); });
    else
        EXPECT_TRUE(access->protectedList);
    EXPECT_EQ(access->otherEntries, 0);
    ASSERT_EQ(entries.size(), 1u);
    const Entry& entry = entries.front();
    EXPECT_EQ(entry.sid, currentUserSid());
    EXPECT_EQ(entry.mask & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    EXPECT_EQ(entry.inheritance & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), inheritance);
}

TEST(Win32Platform, AnOwnerOnlyFileNamesTheUserAloneAndKeepsThatWhenWrittenOver) {
    TempDir dir;
    const fs::path session = dir / "session.bin";
    const fs::path temp = dir / "session.bin.tmp";
    ASSERT_TRUE(platform::createOwnerOnlyFile(temp));
    expectUserOnly(temp, 0);
    // As a session is stored: written over, then moved over the file in place.
    writeFile(session, "the old session");
    platform::File file;
    ASSERT_TRUE(file.open(temp, platform::File::Mode::Create));
    ASSERT_TRUE(file.write("blob"));
    ASSERT_TRUE(file.close());
    ASSERT_EQ(platform::replaceFile(temp, session), 0);
    EXPECT_EQ(readFile(session), "blob");
    expectUserOnly(session, 0);
    EXPECT_FALSE(platform::createOwnerOnlyFile(dir / "missing" / "file"));
}

TEST(Win32Platform, AnOwnerOnlyFileOverAnOldOneIsEmptiedAndNarrowed) {
    TempDir dir;
    const fs::path temp = dir / "session.bin.tmp";
    writeFile(temp, "an attempt that failed");
    ASSERT_TRUE(platform::createOwnerOnlyFile(temp));
    EXPECT_EQ(fs::file_size(temp), 0u);
    // Wine's SetSecurityInfo on a handle gives the Unix group and others rights of their own.
    if (!test::underWine()) expectUserOnly(temp, 0);
}

TEST(Win32Platform, PrivateFoldersNameTheUserAloneAtEveryNewLevel) {
    TempDir dir;
    const std::optional<Access> before = accessOf(dir.path());
    ASSERT_TRUE(before);
    ASSERT_TRUE(platform::createFolders(dir / "a" / "b" / "c", true));
    const std::optional<Access> after = accessOf(dir.path());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->protectedList, before->protectedList);  // was there already: left alone
    EXPECT_EQ(after->entries.size(), before->entries.size());
    const BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    for (const fs::path& level : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"})
        expectUserOnly(level, inherited);
    // What is made inside later gets the same list (Wine has no inheritance).
    writeFile(dir / "a" / "b" / "c" / "settings.json", "{}");
    const std::optional<Access> file = accessOf(dir / "a" / "b" / "c" / "settings.json");
    ASSERT_TRUE(file);
    if (!test::underWine()) {
        ASSERT_EQ(file->entries.size(), 1u);
        EXPECT_EQ(file->entries.front().sid, currentUserSid());
    }

    ASSERT_TRUE(platform::createFolders(dir / "shared" / "x", false));
    const std::optional<Access> shared = accessOf(dir / "shared" / "x");
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->protectedList);
}

bool isReadOnly(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

TEST(Win32Platform, ARefusedMoveOrDeleteLeavesTheReadOnlyAttribute) {
    TempDir dir;
    const fs::path target = dir / "game.pak";
    writeFile(target, "old");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    // Held open by someone who shares nothing: neither a delete nor a replace can happen.
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    writeFile(dir / "new.pak", "new");
    EXPECT_NE(platform::moveFile(dir / "new.pak", target), 0);
    EXPECT_NE(platform::replaceFile(dir / "new.pak", target), 0);
    EXPECT_NE(platform::deleteFile(target), 0);
    CloseHandle(held);
    EXPECT_TRUE(isReadOnly(target));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(platform::moveFile(dir / "new.pak", target), 0);
    EXPECT_EQ(readFile(target), "new");
}

TEST(Win32Platform, OpenFilesCanBeReadAndMovedByOthers) {
    TempDir dir;
    const fs::path path = dir / "file.bin";
    writeFile(path, "old content");
    platform::File reader;
    ASSERT_TRUE(reader.open(path, platform::File::Mode::ReadSequential));
    // A file being hashed may be moved aside by an update; the reader keeps what it opened.
    EXPECT_EQ(platform::moveFile(path, dir / "moved.bin"), 0);
    char buffer[32] = {};
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 11);
    EXPECT_EQ(std::string(buffer, 11), "old content");
    EXPECT_TRUE(reader.close());

    platform::File writer;
    ASSERT_TRUE(writer.open(dir / "moved.bin", platform::File::Mode::Append));
    ASSERT_TRUE(writer.write(" and more"));
    platform::File second;
    ASSERT_TRUE(second.open(dir / "moved.bin", platform::File::Mode::Read));
    EXPECT_EQ(second.size(), 20);
    EXPECT_TRUE(writer.sync());
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(readFile(dir / "moved.bin"), "old content and more");
}

TEST(Win32Platform, TheSessionBlobIsTheSystemsOwn) {
    const std::string token(43, 't');
    const std::string blob = platform::protectForUser(token, {});
    ASSERT_FALSE(blob.empty());
    // Opened by the system alone, with the description the launcher has always given it.
    DATA_BLOB in{static_cast<DWORD>(blob.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    LPWSTR description = nullptr;
    ASSERT_TRUE(CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr,
                                   CRYPTPROTECT_UI_FORBIDDEN, &out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData), token);
    EXPECT_STREQ(description, L"Zorvane KL");
    LocalFree(out.pbData);
    LocalFree(description);

    // A session file written before: the system's blob of the token, nothing around it.
    DATA_BLOB plain{static_cast<DWORD>(token.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
    DATA_BLOB stored{};
    ASSERT_TRUE(CryptProtectData(&plain, L"Zorvane KL", nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &stored));
    std::string opened;
    EXPECT_TRUE(platform::unprotectForUser(
        std::string(reinterpret_cast<char*>(stored.pbData), stored.cbData), opened, {}));
    EXPECT_EQ(opened, token);
    LocalFree(stored.pbData);
}

// Where the encrypted bytes start in a data-protection blob: after the fixed header, the
// description, the cipher and its salt, the hash and its key, and the data's length.
std::size_t encryptedDataAt(const std::string& blob) {
    std::size_t at = 4 + 16 + 4 + 16 + 4;  // version, provider, key version, key id, flags
    auto skipSized = [&] {
        if (at + 4 > blob.size()) return;
        std::uint32_t size = 0;
        std::memcpy(&size, blob.data() + at, 4);
        at += 4 + size;
    };
    skipSized();  // description
    at += 8;      // cipher and key length
    skipSized();  // salt
    skipSized();  // HMAC key
    at += 8;      // hash and its length
    skipSized();  // second HMAC key
    return at + 4;
}

TEST(Win32Platform, NoChangedByteOfASessionBlobOpens) {
    const std::string token(43, 'k');
    const std::string blob = platform::protectForUser(token, {});
    ASSERT_FALSE(blob.empty());
    const std::size_t data = encryptedDataAt(blob);
    ASSERT_LT(data, blob.size());
    // Windows checks every byte; Wine checks the encrypted data and the signature after it,
    // and lets some fields of the header go.
    const std::size_t from = test::underWine() ? data : 0;
    for (std::size_t i = from; i < blob.size(); ++i) {
        std::string changed = blob;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        std::string out;
        EXPECT_FALSE(platform::unprotectForUser(changed, out, {})) << "byte " << i;
    }
}

std::wstring environment(const wchar_t* name) {
    wchar_t value[32768] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

TEST(Win32Platform, TheFoldersAreTheOnesTheSystemNames) {
    EXPECT_TRUE(fs::equivalent(platform::userDataRoot(), environment(L"APPDATA")));
    EXPECT_TRUE(fs::equivalent(platform::homeFolder(), environment(L"USERPROFILE")));
    const fs::path windows = environment(L"WINDIR");
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(platform::gamesFolder(), windows.root_path() / "Games");
    const platform::FontFiles fonts = platform::fontFiles();
    EXPECT_TRUE(fs::equivalent(fonts.regular.parent_path(), windows / "Fonts"));
    EXPECT_EQ(fonts.regular.filename(), "segoeui.ttf");
    EXPECT_EQ(fonts.bold.parent_path(), fonts.regular.parent_path());
    EXPECT_EQ(fonts.bold.filename(), "segoeuib.ttf");
}

TEST(Win32Platform, TheTempFolderFollowsTmpAndEndsInABackslash) {
    TempDir dir;
    const struct {
        std::string tmp;
        std::wstring folder;
    } cases[] = {
        {test::utf8Of(dir / "temp"), (dir / "temp").native() + L"\\"},
        {test::utf8Of(dir / "temp") + "\\", (dir / "temp").native() + L"\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmp);
        test::ScopedEnv tmp("TMP", c.tmp);
        EXPECT_EQ(platform::tempFolder().native(), c.folder);
    }
}

TEST(Win32Platform, TheMachineIdIsTheInstallationsGuid) {
    const std::string id = platform::machineIdText();
    EXPECT_TRUE(
        std::regex_match(id, std::regex("[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}")))
        << id;
    EXPECT_NE(platform::systemVolumeNumber(), 0u);
}

}  // namespace
}  // namespace zor
