# GoogleTest: Debian's prebuilt library natively; built from Debian's
# googletest sources for the Windows cross-build.
if(CMAKE_CROSSCOMPILING)
  set(VAMU_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
  # GoogleTest locks with Windows' own primitives there, not winpthreads.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VAMU_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Test programs are listed when CTest runs (inside Wine), not at build time.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
