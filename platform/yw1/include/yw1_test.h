// Test access to the companion agent stand-in: what was called, in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

// "init" and "stop", one per call, in call order.
std::vector<std::string> YW1_Calls();
// Runs inside the next and every later yw1_agent_init, after the call is
// recorded, on the caller's thread (no lock of the library held).
void YW1_SetInitHook(std::function<void()> hook);
// Forgets the calls and the hook.
void YW1_TestReset();
