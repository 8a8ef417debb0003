set(ZOR_TEST_DEPS zor_net zor_loopback)

# The portable transport tests once more with their servers in zor-loopback-host, as the
# Windows test programs have them: keeps the remote stand-in honest on every build.
if(TARGET zor-loopback-host AND NOT ZOR_REMOTE_LOOPBACK)
  file(GLOB remote_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
  add_executable(test_net_remote ${remote_sources})
  target_link_libraries(test_net_remote PRIVATE zor_net zor_loopback_remote zortest_common
                        GTest::gtest_main)
  add_test(NAME RemoteLoopback.TransportTests
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with_loopback_host.sh
                   $<TARGET_FILE:zor-loopback-host> $<TARGET_FILE:test_net_remote>)
  set_tests_properties(RemoteLoopback.TransportTests PROPERTIES TIMEOUT 300)
endif()
