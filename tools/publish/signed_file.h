// A published document and, when the publisher signs, its signature beside it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zor::publish {

// Signs the exact bytes of a document: the DER signature, or empty when it could not.
using Signer = std::function<std::string(std::string_view document)>;

// Writes `text` to `file` and then, with a signer, its signature to `file` + ".sig";
// without one, removes a signature left by an earlier signed publish, which no longer
// matches. Empty on success, else the error.
std::string writeSignedFile(const std::filesystem::path& file, const std::string& text,
                            const Signer& sign);

}  // namespace zor::publish
