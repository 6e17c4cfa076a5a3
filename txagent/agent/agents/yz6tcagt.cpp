// The hand-written half of the Z6TXCS agent: rows of CARMAnalyzer::get_tbltxcs.
#include "AnalyzerFedAgent.h"
#include "ygwz6tcb.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6txcs, get_tbltxcs)
