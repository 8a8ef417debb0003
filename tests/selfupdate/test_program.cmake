# The stand-in launcher the relaunch tests start, at a path the tests know; the loopback
# server, the publisher and the real development server for the update runs.
add_executable(selfupdate_stand_in ${CMAKE_CURRENT_LIST_DIR}/stand_in_launcher.cpp)
target_link_libraries(selfupdate_stand_in PRIVATE zor_selfupdate)
set_target_properties(selfupdate_stand_in PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

set(ZOR_TEST_DEPS zor_selfupdate zor_loopback zor_publish zortest_devserver)
set(ZOR_TEST_NATIVE_ONLY end_to_end_test.cpp)

# Windows: the self-update of the stand-in under Wine, from a build published with the Linux
# zor-publish and served by the Linux development server.
zor_windows_round(SelfUpdateRound ${CMAKE_CURRENT_LIST_DIR}/windows_update.sh selfupdate-round 300)

# Windows: the real launcher updates itself to the build one version ahead (ZorLauncherNext)
# and restarts as it, on a virtual X display.
zor_windows_round(LauncherSelfUpdate ${CMAKE_CURRENT_LIST_DIR}/windows_launcher_update.sh
                  launcher-update 300)
