# Frame tests need the screens and a window-less GUI context helper; the window smoke test
# runs the real launcher against the development server; the task tests answer from a loopback
# server of their own.
# The window is not built on Windows yet, so neither are the screens' tests.
if(NOT TARGET zor_app)
  set(ZOR_TEST_NATIVE_ONLY app/.*)
  set(ZOR_TEST_DEPS "")
else()
if(NOT TARGET zortest_headless)
  add_library(zortest_headless STATIC ${CMAKE_CURRENT_LIST_DIR}/headless.cpp)
  target_link_libraries(zortest_headless PUBLIC zor_app)
endif()
set(ZOR_TEST_DEPS zor_app zortest_headless zortest_devserver zor_loopback)

# The same launcher one version ahead, published by the self-update window test.
if(TARGET zor_launcher_main AND NOT TARGET ZorLauncherNext)
  math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
  set(ZOR_NEXT_LAUNCHER_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch}")
  add_executable(ZorLauncherNext ${CMAKE_SOURCE_DIR}/src/selfupdate/launcher_version.cpp)
  target_compile_definitions(ZorLauncherNext PRIVATE ZOR_LAUNCHER_VERSION="${ZOR_NEXT_LAUNCHER_VERSION}")
  target_link_libraries(ZorLauncherNext PRIVATE zor_launcher_main)
  set_target_properties(ZorLauncherNext PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()

function(zor_app_tests_need_programs)
  foreach(program IN ITEMS ZorLauncher ZorLauncherNext zor-publish zor-devserver)
    if(TARGET ${program})
      add_dependencies(test_app ${program})
    endif()
  endforeach()
  target_compile_definitions(test_app PRIVATE ZOR_NEXT_LAUNCHER_VERSION="${ZOR_NEXT_LAUNCHER_VERSION}")
endfunction()
cmake_language(DEFER CALL zor_app_tests_need_programs)
endif()
