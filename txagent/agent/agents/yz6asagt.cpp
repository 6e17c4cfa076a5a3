// The hand-written half of the Z6APPSM agent: rows of CARMAnalyzer::get_tblappsm.
#include "AnalyzerFedAgent.h"
#include "ygwz6asb.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6appsm, get_tblappsm)
