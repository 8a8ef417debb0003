// Pictures built into the executable (resources/, embedded at build time).
#pragma once

#include <cstddef>

namespace zor::resources {

extern const unsigned char background[];  // JPEG, about 1000 x 640
extern const std::size_t backgroundSize;
extern const unsigned char icon[];  // PNG, 256 x 256
extern const std::size_t iconSize;

}  // namespace zor::resources
