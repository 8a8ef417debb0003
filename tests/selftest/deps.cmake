# The self-test is tried through the real launcher, publisher and development server.
set(ZOR_TEST_DEPS zor_selftest zortest_devserver)
set(ZOR_TEST_NATIVE_ONLY selftest_test.cpp)

function(zor_selftest_tests_need_programs)
  foreach(program IN ITEMS ZorLauncher zor-publish zor-devserver)
    if(TARGET test_selftest AND TARGET ${program})
      add_dependencies(test_selftest ${program})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL zor_selftest_tests_need_programs)
