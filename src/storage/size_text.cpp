/*
 * Formats a byte count with one binary unit chosen by its magnitude, with fewer decimals for
 * smaller units.
 */
#include "storage/size_text.h"

#include <cstdio>

namespace zor {

std::string formatSize(std::uint64_t bytes) {
    char buffer[64];
    const double value = static_cast<double>(bytes);
    // Thresholds are powers of two, e.g. 3 GiB prints "3.00 ГБ" and 1023 bytes prints "1023 Б".
    if (bytes >= (1ull << 30))
        std::snprintf(buffer, sizeof buffer, "%.2f ГБ", value / 1073741824.0);
    else if (bytes >= (1ull << 20))
        std::snprintf(buffer, sizeof buffer, "%.1f МБ", value / 1048576.0);
    else if (bytes >= 1024)
        std::snprintf(buffer, sizeof buffer, "%.0f КБ", value / 1024.0);
    else
        std::snprintf(buffer, sizeof buffer, "%llu Б", static_cast<unsigned long long>(bytes));
    return buffer;
}

}  // namespace zor
