// The loopback server's TLS key: a P-256 key with its self-signed certificate, made fresh or
// read from PEM files, and the pin a client compares.
#pragma once

#include "loopback_server.h"

#include <openssl/ssl.h>

#include <string>

namespace zor::loopback {

// One key and its certificate, ready to serve.
class TlsIdentity {
public:
    TlsIdentity() = default;
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;
    ~TlsIdentity();

    // A new key whose certificate names `host` (and localhost, 127.0.0.1, ::1). When both
    // files are named it is written there, the key file private. Throws std::runtime_error.
    void generate(const std::string& host, const std::filesystem::path& certFile = {},
                  const std::filesystem::path& keyFile = {});
    // The pair from the two PEM files; false when either is missing or unreadable.
    bool load(const std::filesystem::path& certFile, const std::filesystem::path& keyFile);

    bool ready() const { return context_ != nullptr; }
    SSL_CTX* context() const { return context_; }
    const std::string& pin() const { return pin_; }
    const std::string& pem() const { return pem_; }

private:
    void adopt(X509* cert, EVP_PKEY* key);

    SSL_CTX* context_ = nullptr;
    std::string pin_;
    std::string pem_;
};

}  // namespace zor::loopback
