/*
 * Writes the record to probe-run.tmp first and then renames it into place, so a polling test never
 * reads half a record. Returns 1 if either step fails.
 */
#include "probe.h"

#include <fstream>
#include <system_error>

namespace zor::test {

int runProbe(const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    std::string record = utf8Of(fs::current_path());
    record += '\0';
    for (const std::string& arg : args) {
        record += arg;
        record += '\0';
    }
    const fs::path temp = fs::path(kProbeRecord).replace_extension(".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
        if (!out) return 1;
    }
    std::error_code ec;
    fs::rename(temp, kProbeRecord, ec);
    return ec ? 1 : 0;
}

}  // namespace zor::test
