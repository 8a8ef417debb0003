set(ZOR_TEST_DEPS zor_pack zor_publish zor_patcher)
