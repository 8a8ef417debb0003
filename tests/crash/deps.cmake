# The end-to-end test uploads through the account client to the real development server,
# started by the test support.
set(ZOR_TEST_DEPS zor_crash zor_account zortest_devserver)
set(ZOR_TEST_NATIVE_ONLY crash_upload_e2e_test.cpp)
# Where this system's crash handler names the game, for the reporter's fixture.
set(zor_crash_game_place ${CMAKE_CURRENT_LIST_DIR}/${ZOR_BACKEND}/game_place_${ZOR_BACKEND}.cpp)

function(zor_crash_tests_need_devserver)
  target_sources(test_crash PRIVATE ${zor_crash_game_place})
  target_include_directories(test_crash PRIVATE ${CMAKE_SOURCE_DIR}/tests/crash)
  if(TARGET zor-devserver)
    add_dependencies(test_crash zor-devserver)
  endif()
endfunction()
cmake_language(DEFER CALL zor_crash_tests_need_devserver)
