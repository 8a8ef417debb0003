# The child runs the fault tests start and kill, at a path the tests know.
add_executable(patcher_child ${CMAKE_CURRENT_LIST_DIR}/patcher_child.cpp)
target_include_directories(patcher_child PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(patcher_child PRIVATE zor_patcher zortest_common)
set_target_properties(patcher_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

set(ZOR_TEST_DEPS zor_patcher zor_loopback zor_zstd)
