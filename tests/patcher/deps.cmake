set(ZOR_TEST_DEPS zor_patcher zor_loopback PkgConfig::ZSTD)
