// parseManifest on arbitrary bytes: never throws, and whatever it accepts obeys the rules
// the rest of the patcher relies on.
#include "pack/extract.h"
#include "patcher/manifest.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zor::ManifestResult result =
        zor::parseManifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!result.error.empty()) {
        if (result.error != "повреждённый манифест" &&
            result.error != "лоадер устарел: скачайте новый")
            std::abort();
        return 0;
    }
    for (const zor::ManifestFile& f : result.manifest.files)
        if (!zor::isSafePartPath(f.path) || f.sha256.size() != 64) std::abort();
    for (const zor::ManifestPart& p : result.manifest.parts)
        if (!zor::isSafePartPath(p.file) || p.sha256.size() != 64) std::abort();
    if (result.manifest.parts.empty() && !result.manifest.packsBase.empty()) std::abort();
    return 0;
}
