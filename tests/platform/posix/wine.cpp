#include "../wine.h"

namespace zor::test {

// Linux test programs run natively.
bool runsUnderWine() { return false; }

}  // namespace zor::test
