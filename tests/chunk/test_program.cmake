set(ZOR_TEST_DEPS zor_chunk)
