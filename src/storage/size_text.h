// Byte counts as the launcher and the publisher show them, in Russian units.
#pragma once

#include <cstdint>
#include <string>

namespace zor {

// "%.2f ГБ", "%.1f МБ", "%.0f КБ" or "%llu Б", by magnitude (binary units).
std::string formatSize(std::uint64_t bytes);

}  // namespace zor
