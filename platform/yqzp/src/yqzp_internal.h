// Test seam of the data-provider starters.
#pragma once

// Lifts the stop of YQZP_StopDataProviders, so that one test process can
// start providers again. REQUIRES: no provider thread running.
void yqzp_rearmForTest();
