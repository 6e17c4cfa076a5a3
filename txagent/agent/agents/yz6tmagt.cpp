// The hand-written half of the Z6TXSM agent: rows of CARMAnalyzer::get_tbltxsm.
#include "AnalyzerFedAgent.h"
#include "ygwz6tmb.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6txsm, get_tbltxsm)
