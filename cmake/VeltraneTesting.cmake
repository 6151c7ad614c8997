# GoogleTest: natively the installed package; for the cross build, compiled here
# from the sources Debian ships under /usr/src/googletest (never downloaded).
macro(veltrane_find_gtest)
  if(WIN32)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # The third-party sources are not held to our warning level.
    target_compile_options(gtest PRIVATE -Wno-error)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endmacro()

# One test program per source file.
#
# Natively every TEST inside it becomes a ctest case (discovered when ctest
# starts): a process start costs nothing there, and a case can be picked by
# name.
#
# Under Wine (the cross builds) the program is one ctest entry and runs all its
# cases in one process. A Wine process start is costly and is itself a point of
# failure (the server, the loader, the prefix's services, the desktop all take
# part), so a suite of several hundred starts at a time would fail now and then
# for reasons of its own. GoogleTest's output, which ctest shows for a failed
# entry, names each case that failed in its closing "[  FAILED  ]" list, and a
# case that hangs or crashes is the last "[ RUN      ]" without its end.
function(veltrane_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # The emulator (scripts/wine-run) goes in front of the program by itself.
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${ARG_LABELS}" ${ARG_PROPERTIES})
  endif()
endfunction()
