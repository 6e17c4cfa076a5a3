// A small shared library that the dynamic-library tests load.
extern "C" int ygw_test_library_answer() { return TEST_LIBRARY_ANSWER; }
