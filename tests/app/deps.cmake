# Frame tests need the screens and a window-less GUI context helper.
if(NOT TARGET zortest_headless)
  add_library(zortest_headless STATIC ${CMAKE_CURRENT_LIST_DIR}/headless.cpp)
  target_link_libraries(zortest_headless PUBLIC zor_app)
endif()
set(ZOR_TEST_DEPS zor_app zortest_headless)
