// The hand-written half of the Z6TXINS agent: rows of CARMAnalyzer::get_tbltxins.
#include "AnalyzerFedAgent.h"
#include "ygwz6tib.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6txins, get_tbltxins)
