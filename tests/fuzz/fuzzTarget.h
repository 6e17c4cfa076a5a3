// The entry every harness of a fuzz target defines: the libFuzzer main
// (fuzzer_main.cpp) and the corpus replay test (corpus_replay_test.cpp) call
// it, so that both run exactly the same paths and checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Runs one input. False, with *failure saying which promise broke, when the
// code under test answered the input wrongly (beyond not crashing).
bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure);

// Inputs longer than this are cut before fuzzRunOne sees them.
extern const size_t kFuzzMaxInput;
// The target's name, for messages.
extern const char kFuzzTargetName[];
