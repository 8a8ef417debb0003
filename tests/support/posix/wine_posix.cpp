#include "support/wine.h"

namespace zor::test {

bool underWine() { return false; }

}  // namespace zor::test
