# The self-test is tried through the real launcher, publisher and development server.
set(ZOR_TEST_DEPS zor_selftest zortest_devserver)

function(zor_selftest_tests_need_programs)
  foreach(program IN ITEMS ZorLauncher zor-publish zor-devserver)
    if(TARGET ${program})
      add_dependencies(test_selftest ${program})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL zor_selftest_tests_need_programs)
