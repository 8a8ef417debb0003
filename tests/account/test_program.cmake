set(ZOR_TEST_DEPS zor_account zor_loopback)
# The end-to-end tests start the real development server.
if(TARGET zor_devserver_core)
  list(APPEND ZOR_TEST_DEPS zor_devserver_core zortest_devserver)
endif()
set(ZOR_TEST_NATIVE_ONLY account_service_test.cpp devserver_test.cpp)
set(ZOR_TEST_USES_USER_DATA ON)
