# The stand-in launcher the relaunch tests start, at a path the tests know.
add_executable(selfupdate_args_recorder ${CMAKE_CURRENT_LIST_DIR}/args_recorder.cpp)
set_target_properties(selfupdate_args_recorder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
cmake_language(DEFER CALL add_dependencies test_selfupdate selfupdate_args_recorder)
