# Helpers shared by every folder of the suite.
set(SUITE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Every GoogleTest suite this configuration registers; a sanitizer tree
# builds this target rather than its whole default target.
if(NOT TARGET suite_tests)
  add_custom_target(suite_tests)
endif()

# suite_test_compile_flags(<target>): -O0 for a test program's own sources,
# and one precompiled GoogleTest header shared by every suite of the tree.
if(NOT TARGET suite_gtest_pch)
  add_library(suite_gtest_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/gtest_pch.cpp)
  target_link_libraries(suite_gtest_pch PRIVATE GTest::gtest Threads::Threads)
  target_compile_options(suite_gtest_pch PRIVATE -O0)
  # Suites are executables: compiled as position-independent executables,
  # and a precompiled header is used only with the same code model.
  set_target_properties(suite_gtest_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(suite_gtest_pch PRIVATE -fPIE)
  target_precompile_headers(suite_gtest_pch PRIVATE <gtest/gtest.h>)
endif()
# Test sources are also compiled several to a translation unit: loading the
# precompiled header and emitting GoogleTest's code cost seconds of each,
# most of a short test file's time.
set(SUITE_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together in one unit (0: one unit per file)")
# Test sources that stay units of their own: their file-local names are also
# another source's of their suite (or, for the thread test, two stand-in
# headers both name ERROR_ACCESS_DENIED).
set(SUITE_TEST_OWN_UNITS
  platform/win/tests/thread_test.cpp
  platform/vuvi/tests/dp_test.cpp
  platform/yhb/tests/sqlite_test.cpp
  dpagent/agent/tests/dataList_test.cpp
  dpagent/agent/tests/definitionsLifetime_test.cpp
  dpagent/agent/tests/deferredRequests_test.cpp
  dpagent/agent/tests/providerTables_test.cpp
  dpagent/agent/tests/rowCacheLifetime_test.cpp
  framework/ncs/tests/agent_server_test.cpp
  framework/ncs/tests/proxy_server_test.cpp
  histconv/tests/conversion_test.cpp
  patch/tests/file_test.cpp
  txagent/Core/Analyzer/tests/analyzer_thread_test.cpp
  txagent/Core/Analyzer/tests/doubles/EventForwarderDouble.cpp
  txagent/Core/Analyzer/tests/doubles/SendMessageDouble.cpp
  txagent/Core/Utility/tests/queue_test.cpp
  txagent/agent/agents/tests/pattern_tables_test.cpp)
list(TRANSFORM SUITE_TEST_OWN_UNITS PREPEND ${CMAKE_SOURCE_DIR}/)
function(suite_test_compile_flags target)
  target_compile_options(${target} PRIVATE -O0)
  target_precompile_headers(${target} REUSE_FROM suite_gtest_pch)
  if(SUITE_TEST_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${SUITE_TEST_UNITY_BATCH})
    # A fixture in an anonymous namespace of an included source is not the
    # fault this warning looks for.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # In the calling folder's scope, also for sources added to the target later.
    set_source_files_properties(${SUITE_TEST_OWN_UNITS} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# What a test takes of the machine's cores, for `ctest --resource-spec-file`
# (tools/test.sh's main pass): a core is 4 slots of the resource "cpus".
# A unit test computes and takes a whole core; an end-to-end or slow test
# mostly waits for its programs or for real time-outs and takes a quarter
# (one with a Java VM half: its start computes), so that more of them run
# than there are cores. A folder may set RESOURCE_GROUPS "cpus:4" on a
# script that computes. Without a resource spec CTest ignores these.
function(suite_test_cpu_slots out labels)
  if("unit" IN_LIST labels OR NOT ("e2e" IN_LIST labels OR "slow" IN_LIST labels))
    set(slots 4)
  elseif("jvm" IN_LIST labels)
    set(slots 2)
  else()
    set(slots 1)
  endif()
  set(${out} ${slots} PARENT_SCOPE)
endfunction()

# suite_test_include(<file> <text>...): writes the text to the file, which
# CTest reads when it lists the calling folder's tests (after the tests
# registered before it, so that it can set their properties).
function(suite_test_include file)
  # Each piece as given (ARGN would split a piece that holds a list).
  set(text)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    string(APPEND text "${ARGV${i}}")
  endforeach()
  file(WRITE ${file} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# suite_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS unit asan tsan] [TIMEOUT 60]
#                 [RESOURCE_LOCK name] [PROCESS_PER_TEST fixture...])
# Builds a GoogleTest binary into build/tests and registers each of its tests
# with CTest, each with its own time-out, labels and resource lock (in a
# sanitizer tree each of its fixtures, with a time-out for each of its tests, but
# each test of a PROCESS_PER_TEST fixture, whose tests need a fresh process). Labels
# asan and tsan ask for the suite to run again under that sanitizer; jvm keeps
# it out of every sanitizer tree. A sanitizer tree (SUITE_SANITIZER set) adds
# only the suites labelled with its sanitizer.
function(suite_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;PROCESS_PER_TEST" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  # Test code is compiled without optimisation: it is most of the build's
  # time and gains nothing from -O2 (the code under test keeps its flags).
  suite_test_compile_flags(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(SUITE_SANITIZER)
    if(NOT SUITE_SANITIZER IN_LIST T_LABELS OR "jvm" IN_LIST T_LABELS)
      # Kept as a target, so that a folder's further target_* calls still
      # apply, but neither built nor registered here.
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
  endif()
  add_dependencies(suite_tests ${name})
  set(extra_properties)
  if(T_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(SUITE_SANITIZER)
    # One process per fixture (cmake/GroupTests.cmake): a sanitizer's start
    # and exit are dear. The main tree keeps a process per test.
    set(group_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake)
    string(REPLACE ";" "," alone "${T_PROCESS_PER_TEST}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}> -D SUITE=${name}
        -D OUT=${group_file} -D TIMEOUT=${T_TIMEOUT} -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
        -D LOCK=${T_RESOURCE_LOCK} -D ALONE=${alone} -P ${SUITE_CMAKE_DIR}/GroupTests.cmake
      BYPRODUCTS ${group_file}
      VERBATIM)
    suite_test_include(${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake
      "if(EXISTS \"${group_file}\")\n  include(\"${group_file}\")\nelse()\n"
      "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  else()
    gtest_discover_tests(${name}
      TEST_LIST ${name}_TESTS
      PROPERTIES TIMEOUT ${T_TIMEOUT} ${extra_properties}
      DISCOVERY_TIMEOUT 60)
  endif()
  # The labels are set once the tests are known: a list of labels does not
  # pass through gtest_discover_tests' PROPERTIES as one value.
  suite_test_cpu_slots(slots "${T_LABELS}")
  suite_test_include(${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\""
    " RESOURCE_GROUPS \"cpus:${slots}\")\nendif()\n")
endfunction()

# suite_add_python_test(<name> SCRIPT <file> [LABELS e2e] [TIMEOUT 120] [ARGS ...]
#                       [PROGRAMS target...])
# Runs a standard-library Python 3 script; the programs' folder is passed as
# SUITE_BIN, the test binaries' folder as SUITE_TESTS and the tree's
# sanitizer (empty, asan or tsan) as SUITE_SANITIZER in the environment. A
# sanitizer tree registers only the scripts labelled with its sanitizer; they
# run that tree's programs, and PROGRAMS names the targets its suite_tests
# must build for them.
# Found once here: a look-up per test runs the interpreter again each time,
# minutes of a configure.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The interpreter itself, not a launcher that looks it up at every start (a
# version manager's shim runs shell scripts first: many seconds of a test's
# time-out on a loaded machine).
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
  OUTPUT_VARIABLE SUITE_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE suite_python_rc)
if(NOT suite_python_rc EQUAL 0 OR NOT SUITE_PYTHON)
  set(SUITE_PYTHON ${Python3_EXECUTABLE})
endif()
function(suite_add_python_test name)
  cmake_parse_arguments(T "" "SCRIPT;TIMEOUT" "LABELS;ARGS;PROGRAMS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS e2e)
  endif()
  if(SUITE_SANITIZER)
    if(NOT SUITE_SANITIZER IN_LIST T_LABELS OR "jvm" IN_LIST T_LABELS)
      return()
    endif()
    foreach(program IN LISTS T_PROGRAMS)
      add_dependencies(suite_tests ${program})
    endforeach()
  endif()
  add_test(NAME ${name} COMMAND ${SUITE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/${T_SCRIPT} ${T_ARGS})
  # On a fresh tree (no cost data yet) the longer a script may take, the
  # earlier it starts, so that the longest do not end a pass alone.
  suite_test_cpu_slots(slots "${T_LABELS}")
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    RESOURCE_GROUPS "cpus:${slots}" COST ${T_TIMEOUT}
    ENVIRONMENT "SUITE_BIN=${CMAKE_BINARY_DIR}/bin;SUITE_TESTS=${CMAKE_BINARY_DIR}/tests;SUITE_SOURCE=${CMAKE_SOURCE_DIR};SUITE_SANITIZER=${SUITE_SANITIZER}")
endfunction()

# suite_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer target; built only with -DFUZZ=ON and clang.
function(suite_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "${name}: libFuzzer targets need clang (-DCMAKE_CXX_COMPILER=clang++); skipped")
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
