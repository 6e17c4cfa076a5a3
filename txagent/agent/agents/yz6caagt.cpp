// The hand-written half of the Z6CLNTAPP agent: rows of CARMAnalyzer::get_tblclntapp.
#include "AnalyzerFedAgent.h"
#include "ygwz6cab.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6clntapp, get_tblclntapp)
