/*
 * Publishes a document together with its detached signature so the two never silently disagree.
 * The text is signed before anything touches disk, then written atomically, and finally the
 * signature file is written or deleted.
 */
#include "publish/signed_file.h"

#include "platform/file_meta.h"
#include "platform/signature.h"
#include "storage/text.h"
#include "storage/whole_file.h"

namespace zor::publish {

std::string writeSignedFile(const std::filesystem::path& file, const std::string& text,
                            const Signer& sign) {
    std::filesystem::path sigFile = file;
    sigFile += platform::kSignatureSuffix;
    std::string signature;
    if (sign) {
        // Signed before anything is written: a key that cannot sign changes nothing.
        signature = sign(text);
        if (signature.empty()) return "не подписать " + pathToUtf8(file);
    }
    if (!writeFileAtomic(file, text)) return "не записать " + pathToUtf8(file);
    if (!sign) {
        platform::deleteFile(sigFile);
        return {};
    }
    // The document has already been replaced at this point, so a failure here leaves it without
    // its matching signature.
    if (!writeFileAtomic(sigFile, signature)) return "не записать " + pathToUtf8(sigFile);
    return {};
}

}  // namespace zor::publish
