// The hand-written half of the Z6APPCS agent: rows of CARMAnalyzer::get_tblappcs.
#include "AnalyzerFedAgent.h"
#include "ygwz6acb.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6appcs, get_tblappcs)
