# Test, fuzz and benchmark targets, the same way for every module.
option(TILLBRIO_TESTS "Build the GoogleTest programs" ON)
set(TILLBRIO_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs under CTest")

if(TILLBRIO_TESTS)
  enable_testing()
  # Debian's sources, built with whichever compiler this build uses (mingw included).
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
  # GoogleTest's main with the environment's locale set first (see test_main.cpp).
  add_library(tillbrio_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
  target_link_libraries(tillbrio_test_main PUBLIC GTest::gmock)
endif()
if(TILLBRIO_FUZZ)
  enable_testing()
endif()
if(TILLBRIO_BENCH)
  find_package(benchmark REQUIRED)
endif()

# tillbrio_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [PROPERTIES <test property> <value> ...])
# One test program; each of its test cases becomes a CTest test, listed when CTest
# runs (so that Windows programs are listed under Wine at test time, not at build time).
# Labels (unit when none is given):
#   unit                portable and self-contained; also run under the sanitizers
#   threads             starts threads; also run under ThreadSanitizer
#   gui                 needs the X server of the test command
#   integration         needs services that the test starts (cupsd, socat, a web site)
#   e2e                 runs a whole program
function(tillbrio_add_gtest name)
  if(NOT TILLBRIO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock tillbrio_test_main)
  set(labels ${T_LABEL} ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${name}."
    TEST_LIST ${name}_TESTS)
  # The properties are set by a script of our own that CTest runs after the
  # discovery: gtest_discover_tests hands its PROPERTIES on as one flat list,
  # which splits a list value (two labels) into a wrong property name.
  set(properties "LABELS [==[${labels}]==] TIMEOUT 300")
  list(LENGTH T_PROPERTIES count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET T_PROPERTIES ${i} key)
      list(GET T_PROPERTIES ${j} value)
      string(APPEND properties " ${key} [==[${value}]==]")
    endforeach()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# tillbrio_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer target that CTest runs for TILLBRIO_FUZZ_SECONDS; any crash fails it.
function(tillbrio_add_fuzzer name)
  if(NOT TILLBRIO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${TILLBRIO_FUZZ_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# tillbrio_add_benchmark(<name> SOURCES ... [LIBS ...])
function(tillbrio_add_benchmark name)
  if(NOT TILLBRIO_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
endfunction()
