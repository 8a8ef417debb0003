# Frame tests need the screens and a window-less GUI context helper; the window smoke test
# runs the real launcher against the development server; the task tests answer from a loopback
# server of their own. The frame tests save settings into the user's data folder.
add_library(zortest_headless STATIC ${CMAKE_CURRENT_LIST_DIR}/headless.cpp)
target_link_libraries(zortest_headless PUBLIC zor_app)
set(ZOR_TEST_DEPS zor_app zortest_headless zortest_devserver zor_loopback)
set(ZOR_TEST_USES_USER_DATA ON)
# Under Wine a window needs an X display: the single-instance tests make the launcher's.
set(ZOR_TEST_NEEDS_DISPLAY ON)
# Programs of the build machine: the window smoke test (the Linux launcher, the publisher and
# the server) and the folder picker's stand-in scripts.
set(ZOR_TEST_NATIVE_ONLY window_smoke_test.cpp folder_picker_test.cpp)
# The single instance's window and dead launcher on this system.
list(APPEND sources ${CMAKE_CURRENT_LIST_DIR}/${ZOR_BACKEND}/instance_fixture_${ZOR_BACKEND}.cpp)

# The same launcher one version ahead, published by the self-update window test.
math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
set(ZOR_NEXT_LAUNCHER_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch}")
add_executable(ZorLauncherNext ${CMAKE_SOURCE_DIR}/src/selfupdate/launcher_version.cpp)
target_compile_definitions(ZorLauncherNext PRIVATE ZOR_LAUNCHER_VERSION="${ZOR_NEXT_LAUNCHER_VERSION}")
target_link_libraries(ZorLauncherNext PRIVATE zor_launcher_main)
set_target_properties(ZorLauncherNext PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
set(ZOR_TEST_DEFINITIONS ZOR_NEXT_LAUNCHER_VERSION="${ZOR_NEXT_LAUNCHER_VERSION}")

# Windows: the real ZorLauncher.exe under Wine on a virtual X display, against the Linux
# build's development server; its screenshot is read back for the Russian texts.
zor_windows_round(WindowSmoke ${CMAKE_CURRENT_LIST_DIR}/windows_window_smoke.sh window-smoke 300)
