# The signature formats and their check: the platform's verifier, and the transport for the
# signature files. The command line checks run the publisher (the Linux build's only).
set(ZOR_TEST_DEPS zor_net)

# Windows: ZorLauncher.exe under Wine with a release key, against the Linux build's publisher
# and development server.
zor_windows_round(SignedReleaseRound ${CMAKE_CURRENT_LIST_DIR}/windows_signed_round.sh signed-round
                  600)
