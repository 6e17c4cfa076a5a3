# cmake -D TEST_EXECUTABLE=<suite> -D SUITE=<name> -D OUT=<file> -D TIMEOUT=<s>
#       -D WORKDIR=<folder> [-D LOCK=<resource lock>] -P GroupTests.cmake
# Writes to OUT the CTest registration of a sanitizer tree's suite: one test
# per GoogleTest test suite (fixture), "<name>:<fixture>", that runs that
# fixture's tests in one process, with a time-out of TIMEOUT seconds for each
# of them; <name>_TESTS lists the registered names. A sanitizer's start and
# exit cost up to half a second of a core (LeakSanitizer's scan at exit), so
# one process per test spent most of the sanitizer passes there.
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
  elseif(current AND line MATCHES "^  [^ ]")
    math(EXPR count_${current} "${count_${current}} + 1")
  endif()
endforeach()

set(text "set(${SUITE}_TESTS)\n")
foreach(group IN LISTS groups)
  if(count_${group} EQUAL 0)
    continue()
  endif()
  math(EXPR limit "${TIMEOUT} * ${count_${group}}")
  set(test "${SUITE}:${group}")
  string(APPEND text "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${group}.*]==])\n")
  string(APPEND text "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${limit}"
    " WORKING_DIRECTORY [==[${WORKDIR}]==]")
  if(LOCK)
    string(APPEND text " RESOURCE_LOCK [==[${LOCK}]==]")
  endif()
  string(APPEND text ")\nlist(APPEND ${SUITE}_TESTS [==[${test}]==])\n")
endforeach()
file(WRITE "${OUT}" "${text}")
