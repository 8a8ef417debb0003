/*
 * On Linux the one face offered is read from the system's font files.
 */
#include "app/style.h"

namespace zor {

std::vector<FontFace> fontFaces() { return {fontFromFiles(platform::fontFiles())}; }

}  // namespace zor
