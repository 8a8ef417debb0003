// The patcher's waits shortened for tests, in the test programs and the child runs alike.
#pragma once

#include "patcher/patcher.h"

namespace zor::test {

inline void shorten(Patcher& patcher) {
    patcher.options.manifestRetryMs = 1;
    patcher.options.fileRetryMs = 1;
    patcher.options.rangeRetryMs = 1;
    patcher.options.indexSpacingMs = 0;
    patcher.options.http.connectMs = 3000;
    patcher.options.http.receiveMs = 3000;
}

}  // namespace zor::test
