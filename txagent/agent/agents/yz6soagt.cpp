// The hand-written half of the Z6SUBTXOT agent: rows of CARMAnalyzer::get_tblsubtxot.
#include "AnalyzerFedAgent.h"
#include "ygwz6sob.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6subtxot, get_tblsubtxot)
