// The hand-written half of the Z6SUBTXINS agent: rows of CARMAnalyzer::get_tblsubtxins.
#include "AnalyzerFedAgent.h"
#include "ygwz6sib.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6subtxins, get_tblsubtxins)
