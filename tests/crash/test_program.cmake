# The end-to-end test uploads through the account client to the real development server,
# started by the test support.
set(ZOR_TEST_DEPS zor_crash zor_account zortest_devserver)
set(ZOR_TEST_NATIVE_ONLY crash_upload_e2e_test.cpp)

