# The nginx install test publishes with the real zor-publish and installs with the patcher;
# the loopback library only makes the server's key and its pin.
set(ZOR_TEST_DEPS zor_patcher zor_loopback)
set(ZOR_TEST_NATIVE_ONLY nginx_install_test.cpp)
