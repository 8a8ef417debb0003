# Frame tests need the screens and a window-less GUI context helper; the window smoke test
# runs the real launcher against the development server.
if(NOT TARGET zortest_headless)
  add_library(zortest_headless STATIC ${CMAKE_CURRENT_LIST_DIR}/headless.cpp)
  target_link_libraries(zortest_headless PUBLIC zor_app)
endif()
set(ZOR_TEST_DEPS zor_app zortest_headless zortest_devserver)

function(zor_app_tests_need_programs)
  foreach(program IN ITEMS ZorLauncher zor-publish zor-devserver)
    if(TARGET ${program})
      add_dependencies(test_app ${program})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL zor_app_tests_need_programs)
