// User-bound protection on Linux: AES-256-GCM under a random 256-bit key kept in a file of
// the user's private data folder, readable by the user only and made once.
// Blob: version byte, 12-byte nonce, ciphertext, 16-byte tag; the version byte and a fixed
// label are authenticated too, so any changed byte makes the blob fail to open.
#include "platform/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

namespace zor::platform {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kLabel = "Zorvane KL";
constexpr const char* kKeyFile = "protect.key";

// Key bytes that are wiped when they go out of scope.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    ~Key() { wipeMemory(bytes.data(), bytes.size()); }
};

// Lets Cipher free the OpenSSL context on every return path.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

bool readKey(const fs::path& file, Key& key) {
    // O_NOFOLLOW refuses a symbolic link as the key file; it must be a regular file of exactly 32
    // bytes, read in one call.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_size == static_cast<off_t>(kKeySize) &&
              ::read(fd, key.bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
    ::close(fd);
    return ok;
}

// Retries interrupted writes; a write of nothing counts as failure.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Makes a fresh key in a private temporary file and links it into place. When another
// process got there first its key wins; a damaged key file (wrong size) is replaced, since
// nothing it protected can be opened anyway.
bool createKey(const fs::path& file, Key& key) {
    // The new key is drawn first; if another process placed one meanwhile, these bytes are
    // overwritten with the stored key.
    if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeySize)) != 1) return false;
    std::array<unsigned char, 8> salt{};
    RAND_bytes(salt.data(), static_cast<int>(salt.size()));
    std::string suffix = ".";
    // Each random byte gives one hex digit from its low four bits, so the temp name is the key
    // file's name, a dot and 8 digits.
    for (unsigned char b : salt) suffix += "0123456789abcdef"[b & 15];
    fs::path temp = file;
    temp += suffix;
    // O_EXCL fails rather than reuse an existing temp file, and 0600 keeps the key private from
    // its first byte.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // fsync before the file gets its real name, so the content reaches the disk first.
    bool written = writeAll(fd, key.bytes.data(), kKeySize) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    // After link both names lead to one file, and after rename the temp name is gone, so the
    // closing unlink only removes the extra name.
    bool placed = false;
    if (written) {
        // link fails with EEXIST where rename would overwrite, so a key placed by another process
        // is not replaced.
        if (::link(temp.c_str(), file.c_str()) == 0) {
            placed = true;
        } else if (errno == EEXIST) {
            // An intact existing key takes the place of the one drawn here.
            if (readKey(file, key)) {
                ::unlink(temp.c_str());
                return true;
            }
            // Only an existing file that does not read as a key reaches here; rename overwrites
            // it.
            placed = ::rename(temp.c_str(), file.c_str()) == 0;
        }
    }
    ::unlink(temp.c_str());
    return placed;
}

bool loadKey(const fs::path& folder, bool create, Key& key) {
    // An empty folder fails outright, so no key is ever read or written relative to the current
    // folder.
    if (folder.empty()) return false;
    fs::path file = folder / kKeyFile;
    if (readKey(file, key)) return true;
    return create && createKey(file, key);
}

Cipher startCipher(const Key& key, const unsigned char* nonce, bool encrypt) {
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The cipher is chosen first with no key, so the nonce length can be set to 12 before key and
    // nonce are given.
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        init(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1)
        return nullptr;
    // Authenticated but not encrypted: the label and the version byte.
    unsigned char aad[kLabel.size() + 1];
    std::copy(kLabel.begin(), kLabel.end(), aad);
    aad[kLabel.size()] = kVersion;
    int len = 0;
    auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // A null output buffer feeds the bytes as associated data only; both directions feed the same
    // bytes, or the tag check fails.
    if (update(ctx.get(), nullptr, &len, aad, static_cast<int>(sizeof aad)) != 1) return nullptr;
    return ctx;
}

unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string protectForUser(std::string_view bytes, const fs::path& keyFolder) {
    // The 1 GiB cap keeps every length within the int the EVP calls take.
    if (bytes.size() > (1u << 30)) return {};
    Key key;
    if (!loadKey(keyFolder, true, key)) return {};
    // GCM adds no padding: a 100-byte secret gives a 129-byte blob (1 + 12 + 100 + 16).
    std::string blob(1 + kNonceSize + bytes.size() + kTagSize, '\0');
    unsigned char* out = bytesOf(blob);
    out[0] = kVersion;
    unsigned char* nonce = out + 1;
    // A fresh nonce for each call, so the same secret gives different blobs under the same key.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return {};
    Cipher ctx = startCipher(key, nonce, true);
    if (!ctx) return {};
    unsigned char* cipherText = nonce + kNonceSize;
    int len = 0;
    // Empty input skips the update; the final step still yields a tag, giving a 29-byte blob.
    if (!bytes.empty() && EVP_EncryptUpdate(ctx.get(), cipherText, &len, bytesOf(bytes),
                                            static_cast<int>(bytes.size())) != 1)
        return {};
    int tail = 0;
    // With no padding len equals bytes.size() and Final adds nothing, so the tag lands right after
    // the ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), cipherText + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipherText + bytes.size()) !=
            1)
        return {};
    return blob;
}

bool unprotectForUser(std::string_view blob, std::string& out, const fs::path& keyFolder) {
    // 29 bytes is the blob of an empty secret; the version is checked before any key is read.
    if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kVersion)
        return false;
    Key key;
    if (!loadKey(keyFolder, false, key)) return false;
    const unsigned char* nonce = bytesOf(blob) + 1;
    const unsigned char* cipherText = nonce + kNonceSize;
    // E.g. a 129-byte blob holds 100 ciphertext bytes.
    std::size_t size = blob.size() - 1 - kNonceSize - kTagSize;
    Cipher ctx = startCipher(key, nonce, false);
    if (!ctx) return false;
    std::string plain(size, '\0');
    int len = 0;
    int tail = 0;
    std::array<unsigned char, kTagSize> tag{};
    // EVP_CIPHER_CTX_ctrl takes a writable pointer, so the tag is copied out of the read-only
    // blob.
    std::copy_n(cipherText + size, kTagSize, tag.begin());
    // The tag must be set before Final, which checks it; a changed byte in the blob, or a
    // different label or version, makes Final fail.
    bool ok = (size == 0 || EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, cipherText,
                                              static_cast<int>(size)) == 1) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + len, &tail) == 1;
    // Plaintext that failed the check is wiped, and `out` keeps its old value.
    if (!ok) {
        wipeMemory(plain.data(), plain.size());
        return false;
    }
    out = std::move(plain);
    return true;
}

bool createOwnerOnlyFile(const fs::path& path) {
    // The 0600 mode applies only when the file is created; fchmod also narrows an existing file
    // being truncated, and O_NOFOLLOW refuses a symbolic link.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && ok;
}

void wipeMemory(void* data, std::size_t size) {
    // OPENSSL_cleanse is a wipe the compiler may not drop; a null pointer or zero size does
    // nothing.
    if (data && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace zor::platform
