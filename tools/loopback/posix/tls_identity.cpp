// Keys and self-signed certificates through OpenSSL, and the pin of a certificate: the
// SHA-256 of its DER SubjectPublicKeyInfo, as the launcher computes it.
#include "posix/tls_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zor::loopback {

namespace {

// Lowercase hex, two digits per byte, high half first: the byte 0x3a gives "3a".
std::string hexOf(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

// The first i2d call measures the DER length and the second writes it; i2d advances the pointer it
// is given, so a copy of der.data() is passed. The 32-byte SHA-256 gives 64 hex digits; encoding
// failure gives an empty pin.
std::string pinOf(X509* cert) {
    int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), nullptr);
    if (size <= 0) return {};
    std::vector<unsigned char> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &out);
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr);
    return hexOf(digest, length);
}

// `data` points into the BIO's buffer, so the text is copied into `pem` before the BIO is freed.
std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

// The certificate is both issuer and subject, as it is self-signed; a value that cannot be parsed
// adds no extension.
void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension) {
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

// The key file is created with mode 0600 (the mode applies only when open creates it); either file
// that cannot be opened is skipped silently.
void save(X509* cert, EVP_PKEY* key, const std::filesystem::path& certFile,
          const std::filesystem::path& keyFile) {
    std::FILE* certOut = std::fopen(certFile.c_str(), "w");
    if (certOut) {
        PEM_write_X509(certOut, cert);
        std::fclose(certOut);
    }
    int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::FILE* keyOut = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (keyOut) {
        PEM_write_PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(keyOut);
    } else if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

TlsIdentity::~TlsIdentity() { SSL_CTX_free(context_); }

// SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so callers still
// free cert and key afterwards. Clients must offer TLS 1.2 or later.
void TlsIdentity::adopt(X509* cert, EVP_PKEY* key) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_) throw std::runtime_error("SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(context_, cert) != 1 || SSL_CTX_use_PrivateKey(context_, key) != 1)
        throw std::runtime_error("the TLS key cannot be used");
    pin_ = pinOf(cert);
    pem_ = pemOf(cert);
}

void TlsIdentity::generate(const std::string& host, const std::filesystem::path& certFile,
                           const std::filesystem::path& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw std::runtime_error("key generation failed");
    }
    // Version value 2 means an X.509 v3 certificate, needed for the extension below.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    // The serial is 8 random bytes; validity starts an hour back and runs ten years.
    RAND_bytes(serial, sizeof serial);
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // The alternative names are this fixed list; `host` appears only in the common name.
    addExtension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    X509_sign(cert, key, EVP_sha256());
    try {
        adopt(cert, key);
    } catch (...) {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw;
    }
    // Files are written only when both paths are named, and only after adopt succeeded.
    if (!certFile.empty() && !keyFile.empty()) save(cert, key, certFile, keyFile);
    X509_free(cert);
    EVP_PKEY_free(key);
}

bool TlsIdentity::load(const std::filesystem::path& certFile,
                       const std::filesystem::path& keyFile) {
    std::FILE* certIn = std::fopen(certFile.c_str(), "r");
    std::FILE* keyIn = std::fopen(keyFile.c_str(), "r");
    X509* cert = certIn ? PEM_read_X509(certIn, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = keyIn ? PEM_read_PrivateKey(keyIn, nullptr, nullptr, nullptr) : nullptr;
    if (certIn) std::fclose(certIn);
    if (keyIn) std::fclose(keyIn);
    // False when either file is missing or its PEM cannot be read.
    bool ok = cert && key;
    if (ok) adopt(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// Returns an empty string when the PEM cannot be read.
std::string pinOfCertificate(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    std::string pin = cert ? pinOf(cert) : std::string();
    X509_free(cert);
    BIO_free(bio);
    return pin;
}

}  // namespace zor::loopback
