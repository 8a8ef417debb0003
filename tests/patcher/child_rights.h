// The rights patcher_child runs with.
#pragma once

namespace zor::test {

// Gives up root's right to ignore file permissions, so a folder's mode stands in the way as it
// does for a player. True when the process now runs without it.
bool giveUpRootRights();

} // namespace zor::test
