// The origin node name that the analyzer's tests run under.
#pragma once

inline constexpr const char kTestOriginNode[] = "Primary:TESTHOST:Z6";
