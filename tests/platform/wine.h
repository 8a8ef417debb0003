// Whether a test program runs under Wine, for the few checks where Wine answers otherwise
// than Windows does. Each backend folder defines it; false on Linux.
#pragma once

namespace zor::test {

bool runsUnderWine();

}  // namespace zor::test
