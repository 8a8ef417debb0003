set(ZOR_TEST_DEPS zor_net zor_loopback)
