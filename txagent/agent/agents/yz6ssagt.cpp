// The hand-written half of the Z6SUBTXSM agent: rows of CARMAnalyzer::get_tblsubtxsm.
#include "AnalyzerFedAgent.h"
#include "ygwz6ssb.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6subtxsm, get_tblsubtxsm)
