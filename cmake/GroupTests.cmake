# cmake -D TEST_EXECUTABLE=<suite> -D SUITE=<name> -D OUT=<file> -D TIMEOUT=<s>
#       -D WORKDIR=<folder> [-D LOCK=<resource lock>] [-D ALONE=<fixture>,...]
#       -P GroupTests.cmake
# Writes to OUT the CTest registration of a sanitizer tree's suite: one test
# per GoogleTest test suite (fixture), "<name>:<fixture>", that runs that
# fixture's tests in one process, with a time-out of TIMEOUT seconds for each
# of them; <name>_TESTS lists the registered names. A sanitizer's start and
# exit cost up to half a second of a core (LeakSanitizer's scan at exit), so
# one process per test spent most of the sanitizer passes there. A fixture
# named in ALONE (its tests need a fresh process each) keeps one test per
# test, "<name>:<fixture>.<test>".
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests ended with ${rc}")
endif()
# Names hold neither semicolons nor brackets; parameter comments may.
string(REGEX REPLACE "[][;]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(groups)
set(current)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(current "${CMAKE_MATCH_1}")
    list(APPEND groups "${current}")
    set(count_${current} 0)
  elseif(current AND line MATCHES "^  ([^ ]+)")
    math(EXPR count_${current} "${count_${current}} + 1")
    list(APPEND tests_${current} "${CMAKE_MATCH_1}")
  endif()
endforeach()
string(REPLACE "," ";" alone "${ALONE}")

set(properties " WORKING_DIRECTORY [==[${WORKDIR}]==]")
if(LOCK)
  string(APPEND properties " RESOURCE_LOCK [==[${LOCK}]==]")
endif()
# register(<CTest name> <filter> <time-out>)
macro(register test filter limit)
  string(APPEND text "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND text "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${limit}${properties})\n")
  string(APPEND text "list(APPEND ${SUITE}_TESTS [==[${test}]==])\n")
endmacro()

set(text "set(${SUITE}_TESTS)\n")
foreach(group IN LISTS groups)
  if(count_${group} EQUAL 0)
    continue()
  endif()
  if(group IN_LIST alone)
    foreach(test IN LISTS tests_${group})
      register("${SUITE}:${group}.${test}" "${group}.${test}" ${TIMEOUT})
    endforeach()
  else()
    math(EXPR limit "${TIMEOUT} * ${count_${group}}")
    register("${SUITE}:${group}" "${group}.*" ${limit})
  endif()
endforeach()
file(WRITE "${OUT}" "${text}")
