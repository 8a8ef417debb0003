set(ZOR_TEST_DEPS zor_pack zor_publish zor_patcher zor_chunk)
# The publisher runs on the build machine only, and its tests check that machine's file rules
# (modes, names only POSIX allows, pipes and links).
set(ZOR_TEST_NATIVE_ONLY publish_test.cpp)
