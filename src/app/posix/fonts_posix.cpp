#include "app/style.h"

namespace zor {

std::vector<platform::FontFiles> fontFaces() { return {platform::fontFiles()}; }

}  // namespace zor
