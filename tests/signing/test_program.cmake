# The signature formats and their check: the platform's verifier, and the transport for the
# signature files. The command line checks run the publisher (the Linux build's only).
set(ZOR_TEST_DEPS zor_net)

# Windows: ZorLauncher.exe under Wine with a release key, against the Linux build's publisher
# and development server.
if(CMAKE_CROSSCOMPILING AND WIN32)
  add_test(NAME Windows.SignedReleaseRound
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows_signed_round.sh ${CMAKE_BINARY_DIR} ${ZOR_HOST_BUILD}
                   ${CMAKE_BINARY_DIR}/signed-round)
  set_tests_properties(Windows.SignedReleaseRound PROPERTIES TIMEOUT 600)
endif()
