// The hand-written half of the Z6CLNTOT agent: rows of CARMAnalyzer::get_tblclntot.
#include "AnalyzerFedAgent.h"
#include "ygwz6ctb.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6clntot, get_tblclntot)
