/*
 * Creates and loads the publisher's ECDSA P-256 key through OpenSSL. makeSigningKey generates a
 * key pair and returns the public key as base64 DER. It writes the private PEM to a new owner-only
 * file, then the public PEM atomically, and deletes the private file if either write fails.
 * loadSigner reads the private PEM, rejects keys that are not P-256 EC, and wraps the key in a
 * Signer closure that calls sign.
 */
#include "publish/signing_key.h"

#include "platform/signature.h"
#include "storage/text.h"
#include "storage/whole_file.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace zor::publish {

namespace {

// Deleter overloads let unique_ptr and shared_ptr free each of the three OpenSSL types with its
// own free function.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::shared_ptr<EVP_PKEY>;

// Copies the memory BIO's contents without consuming them, and returns an empty string when the
// BIO holds nothing.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Requires an EC key whose group is named prime256v1. A group name that does not fit the zeroed
// 64-byte buffer makes the parameter read fail, so the key is rejected.
bool isP256(EVP_PKEY* key) {
    char group[64] = {};
    return EVP_PKEY_is_a(key, "EC") &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                          nullptr) == 1 &&
           std::string(group) == "prime256v1";
}

// Two-pass signing: the first EVP_DigestSign call, with a null buffer, only reports the largest
// possible size.
std::string sign(EVP_PKEY* key, std::string_view document) {
    std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
    std::size_t size = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size,
                       reinterpret_cast<const unsigned char*>(document.data()),
                       document.size()) != 1)
        return {};
    std::string signature(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(document.data()),
                       document.size()) != 1)
        return {};
    // A DER ECDSA signature can be shorter than that maximum, so the buffer is trimmed to the
    // length the second call reports.
    signature.resize(size);
    return signature;
}

}  // namespace

std::string makeSigningKey(const std::filesystem::path& privateFile,
                           const std::filesystem::path& publicFile, std::string& publicBase64) {
    std::unique_ptr<EVP_PKEY, Free> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    std::unique_ptr<BIO, Free> privatePem(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, Free> publicPem(BIO_new(BIO_s_mem()));
    if (!key || !privatePem || !publicPem ||
        PEM_write_bio_PrivateKey(privatePem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1 ||
        PEM_write_bio_PUBKEY(publicPem.get(), key.get()) != 1)
        return "не создать ключ";
    unsigned char* der = nullptr;
    // i2d_PUBKEY allocates the DER buffer itself, so it must be released with OPENSSL_free once it
    // has been encoded.
    const int derSize = i2d_PUBKEY(key.get(), &der);
    if (derSize <= 0) return "не создать ключ";
    publicBase64 = platform::encodeBase64(
        std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(derSize)));
    OPENSSL_free(der);

    // The public key written over the private one would lose it.
    std::error_code ignored;
    // If canonicalisation fails, both calls can yield the same result, and the write is then
    // refused rather than risked.
    if (std::filesystem::weakly_canonical(privateFile, ignored) ==
        std::filesystem::weakly_canonical(publicFile, ignored))
        return "закрытый и открытый ключ нельзя записать в один файл";
    // Created for its owner alone, and never over an existing key.
    const std::string privateText = bioText(privatePem.get());
    // O_EXCL makes creation fail if the file already exists, including through a symlink, and 0600
    // limits access to the owner.
    int fd = ::open(privateFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return "не создать " + pathToUtf8(privateFile) + ": файл уже есть";
        return describeFileError("не создать " + pathToUtf8(privateFile), errno);
    }
    const bool written = ::write(fd, privateText.data(), privateText.size()) ==
                         static_cast<ssize_t>(privateText.size());
    // fsync runs before close so the key reaches disk; any failure removes the partial file so a
    // retry can create it again.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || !written) {
        ::unlink(privateFile.c_str());
        return "не записать " + pathToUtf8(privateFile);
    }
    if (!writeFileAtomic(publicFile, bioText(publicPem.get()))) {
        // Nothing is signed with it yet; left behind it would block the next try.
        ::unlink(privateFile.c_str());
        return "не записать " + pathToUtf8(publicFile);
    }
    return {};
}

std::string loadSigner(const std::filesystem::path& privateFile, Signer& signer) {
    std::string text;
    if (!readWholeFile(privateFile, text)) return "не прочитать ключ " + pathToUtf8(privateFile);
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // A shared_ptr lets every copy of the Signer closure share one key, which is freed when the
    // last copy is destroyed.
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, Free());
    if (!key || !isP256(key.get()))
        return "в " + pathToUtf8(privateFile) + " нет закрытого ключа ECDSA P-256";
    signer = [key](std::string_view document) { return sign(key.get(), document); };
    return {};
}

}  // namespace zor::publish
