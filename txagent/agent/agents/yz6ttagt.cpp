// The hand-written half of the Z6TXOT agent: rows of CARMAnalyzer::get_tbltxot.
#include "AnalyzerFedAgent.h"
#include "ygwz6ttb.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6txot, get_tbltxot)
