// What a corpus replay program names (a small source of its own, written by
// suite_add_fuzz_target): its test suite's name and its seed corpus folder.
#pragma once

extern const char kFuzzReplaySuite[];
extern const char kFuzzCorpus[];
