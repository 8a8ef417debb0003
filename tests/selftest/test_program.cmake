# The self-test is tried through the real launcher, publisher and development server.
set(ZOR_TEST_DEPS zor_selftest zortest_devserver)
set(ZOR_TEST_NATIVE_ONLY selftest_test.cpp)

# Windows: the self-test round of ZorLauncher.exe under Wine, against the Linux build's
# publisher and development server; the game it starts is a probe that records how.
if(CMAKE_CROSSCOMPILING AND WIN32)
  add_executable(ZorTestGame ${CMAKE_SOURCE_DIR}/tests/platform/probe.cpp
                             ${CMAKE_SOURCE_DIR}/tests/platform/win32/probe_main.cpp)
  # A window program, as a game is: a console program started from the launcher's window
  # would open a console window of its own.
  target_link_options(ZorTestGame PRIVATE -municode -mwindows)
  set_target_properties(ZorTestGame PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
zor_windows_round(SelfTestRound ${CMAKE_CURRENT_LIST_DIR}/windows_round.sh selftest-round 600)

# ZorLauncher.exe runs alone on a bare Windows: it may import system DLLs only.
if(CMAKE_CROSSCOMPILING AND WIN32)
  add_test(NAME Windows.LauncherNeedsOnlySystemDlls
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/system_imports_only.sh ${CMAKE_OBJDUMP}
                   $<TARGET_FILE:ZorLauncher>)
endif()
