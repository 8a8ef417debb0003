// The publisher's ECDSA P-256 key, through OpenSSL: made once by `zor-publish keygen`, kept
// off the servers, and used to sign manifest.json and the launcher descriptions.
#pragma once

#include "publish/signed_file.h"

#include <filesystem>
#include <string>

namespace zor::publish {

// Writes a new private key (PEM, PKCS #8, readable by its owner only; an existing file is
// never replaced) and its public key (PEM SubjectPublicKeyInfo). Empty or the error.
// `publicBase64` receives the public key as launcher.json's "release_key" takes it.
std::string makeSigningKey(const std::filesystem::path& privateFile,
                           const std::filesystem::path& publicFile, std::string& publicBase64);

// Loads a private P-256 key (PEM) into a signer producing DER signatures of SHA-256, as
// `openssl dgst -sha256 -sign` does. Empty or the error.
std::string loadSigner(const std::filesystem::path& privateFile, Signer& signer);

}  // namespace zor::publish
