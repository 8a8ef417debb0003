// The launcher's own version, alone in its file: the build compiles it with the project's
// version, and a test build of the launcher links a copy compiled with a newer one.
#include "selfupdate/selfupdate.h"

namespace zor {

const char* const LAUNCHER_VERSION = ZOR_LAUNCHER_VERSION;

}  // namespace zor
