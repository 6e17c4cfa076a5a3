// The hand-written half of the Z6CLNTSM agent: rows of CARMAnalyzer::get_tblclntsm.
#include "AnalyzerFedAgent.h"
#include "ygwz6cmb.h"

QTR1_UNIT(nullptr, nullptr);

Z6_ANALYZER_FED_AGENT(z6clntsm, get_tblclntsm)
