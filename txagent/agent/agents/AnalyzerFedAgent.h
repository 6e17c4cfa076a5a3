// The hand-written half of an analyzer-fed table agent: a sample hands the
// getter's rows to the request in one AddData call; opening and closing the
// request change nothing. The agent takes no lock of its own; the getter
// takes the analyzer mutex for the time it collects rows.
#pragma once

#include <cstdint>

#include "CARMAnalyzer.h"
#include "qtr1.h"

// Defines the three operations of yz6_<t>_agent over CARMAnalyzer::<getter>.
#define Z6_ANALYZER_FED_AGENT(t, getter)                                              \
  void yz6_##t##_agent::TakeSampleConstructor() {                                     \
    QTR1_FUNCTION("yz6_" #t "_agent::TakeSampleConstructor");                         \
    QTR1_RETURN_VOID();                                                               \
  }                                                                                   \
  void yz6_##t##_agent::TakeSampleDestructor() {                                      \
    QTR1_FUNCTION("yz6_" #t "_agent::TakeSampleDestructor");                          \
    QTR1_RETURN_VOID();                                                               \
  }                                                                                   \
  unsigned long yz6_##t##_agent::TakeSample() {                                       \
    QTR1_FUNCTION("yz6_" #t "_agent::TakeSample");                                    \
    int32_t count = 0;                                                                \
    auto* rows = CARMAnalyzer::getInstance()->getter(_get_sampletype(), count);       \
    if (rows != nullptr && count > 0) (void)AddData(reinterpret_cast<char*>(rows), count); \
    delete[] rows;                                                                    \
    QTR1_RETURN(0ul);                                                                 \
  }
