// The hand-written half of the Z6APPOT agent: rows of CARMAnalyzer::get_tblappot.
#include "AnalyzerFedAgent.h"
#include "ygwz6atb.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6appot, get_tblappot)
