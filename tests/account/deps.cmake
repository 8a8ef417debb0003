set(ZOR_TEST_DEPS zor_account zor_loopback)
if(TARGET zor_devserver_core)
  list(APPEND ZOR_TEST_DEPS zor_devserver_core zortest_devserver)
endif()
set(ZOR_TEST_NATIVE_ONLY account_service_test.cpp devserver_test.cpp)
set(ZOR_TEST_USES_USER_DATA ON)

# The end-to-end tests start the real development server.
function(zor_account_tests_need_devserver)
  if(TARGET zor-devserver)
    add_dependencies(test_account zor-devserver)
  endif()
endfunction()
cmake_language(DEFER CALL zor_account_tests_need_devserver)
