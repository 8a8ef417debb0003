set(ZOR_TEST_DEPS zor_account zor_devserver_core zor_loopback zortest_devserver)

# The end-to-end tests start the real development server.
function(zor_account_tests_need_devserver)
  if(TARGET zor-devserver)
    add_dependencies(test_account zor-devserver)
  endif()
endfunction()
cmake_language(DEFER CALL zor_account_tests_need_devserver)
