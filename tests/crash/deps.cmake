# The end-to-end test uploads through the account client to the real development server,
# started by the helper the account tests use.
if(NOT TARGET zortest_devserver)
  add_library(zortest_devserver STATIC ${CMAKE_SOURCE_DIR}/tests/account/devserver_process.cpp)
  target_link_libraries(zortest_devserver PUBLIC zortest_common)
endif()
set(ZOR_TEST_DEPS zor_crash zor_account zortest_devserver)

function(zor_crash_tests_need_devserver)
  if(TARGET zor-devserver)
    add_dependencies(test_crash zor-devserver)
  endif()
endfunction()
cmake_language(DEFER CALL zor_crash_tests_need_devserver)
