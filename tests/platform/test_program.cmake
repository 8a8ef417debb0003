# The process tests start platform_probe, a program that records the arguments and the
# working folder it was started with. It is built beside test_platform, which finds it
# next to itself on every system.
add_executable(platform_probe ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/${ZOR_BACKEND}/probe_main.cpp)
set_target_properties(platform_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(MINGW)
  # wmain: the arguments as the system hands them over, not through the ANSI code page.
  target_link_options(platform_probe PRIVATE -municode)
endif()

set(ZOR_TEST_DEPS zor_platform)
