// The hand-written half of the Z6TXPTNS agent: a situation's request (sample
// type 4) turns its conditions into transaction patterns of the analyzer,
// its close removes them; a demand sample lists the patterns.
#include <algorithm>
#include <cstring>

#include "CARMAnalyzer.h"
#include "CLog.h"
#include "CPatternList.h"
#include "PatternValues.h"
#include "SendMessage.h"
#include "qtr1.h"
#include "ygwz6tpb.h"

QTR1_UNIT(nullptr, nullptr);

namespace {

// The ten values of one transaction pattern as the conditions give them.
struct TransactionConditions {
  PatternText application, applicationPattern, transaction, transactionPattern;
  int32_t collectInstances = -1, samplePercent = -1, aggregateApps = -1, aggregateTxs = -1,
          threshold = -1, importance = -1;

  // A 16-bit value is not given while its low 16 bits are all ones.
  static bool given16(int32_t v) { return (v & 0xFFFF) != 0xFFFF; }
  static bool given32(int32_t v) { return v != -1; }

  bool textsPresent() const {
    return application && applicationPattern && transaction && transactionPattern;
  }
  bool integersGiven() const {
    return given16(collectInstances) && given32(samplePercent) && given16(aggregateApps) &&
           given16(aggregateTxs) && given32(threshold) && given16(importance);
  }
  void takeDefaults() {
    if (!given16(collectInstances)) collectInstances = 0;
    if (!given32(samplePercent)) samplePercent = 100;
    if (!given16(aggregateApps)) aggregateApps = 0;
    if (!given16(aggregateTxs)) aggregateTxs = 1;
    if (!given32(threshold)) threshold = 10000000;
    if (!given16(importance)) importance = 99;
  }
  void set(const ROZ1_OZUZOROVEV& e) {
    const char* c = e.columnName;
    if (strcmp(c, "APPLICATIN") == 0) application = patternText(e.value, e.valueLength);
    else if (strcmp(c, "APPPATTERN") == 0) applicationPattern = patternText(e.value, e.valueLength);
    else if (strcmp(c, "TRANSACTN") == 0) transaction = patternText(e.value, e.valueLength);
    else if (strcmp(c, "TRANSPATTN") == 0) transactionPattern = patternText(e.value, e.valueLength);
    else if (strcmp(c, "COLLINSTCS") == 0) collectInstances = getFilterIntValue(e.value, e.valueLength);
    else if (strcmp(c, "SAMPERCENT") == 0) samplePercent = getFilterIntValue(e.value, e.valueLength);
    else if (strcmp(c, "AGGAPSUNIQ") == 0) aggregateApps = getFilterIntValue(e.value, e.valueLength);
    else if (strcmp(c, "AGGTXSUNIQ") == 0) aggregateTxs = getFilterIntValue(e.value, e.valueLength);
    else if (strcmp(c, "MRTTHRES") == 0) threshold = getFilterIntValue(e.value, e.valueLength);
    else if (strcmp(c, "IMPORTANCE") == 0) importance = getFilterIntValue(e.value, e.valueLength);
  }
  void addTo(CAnalyzer* analyzer, const char* situation) const {
    analyzer->newTransactionPattern(situation, application.get(), applicationPattern.get(),
                                    transaction.get(), transactionPattern.get(),
                                    static_cast<int16_t>(aggregateApps), static_cast<int16_t>(aggregateTxs),
                                    static_cast<int16_t>(collectInstances), samplePercent, threshold,
                                    static_cast<int16_t>(importance));
  }
};

}  // namespace

void yz6_z6txptns_agent::TakeSampleConstructor() {
  QTR1_FUNCTION("yz6_z6txptns_agent::TakeSampleConstructor");
  if (_get_sampletype() != IntfSampleType_event) QTR1_RETURN_VOID();
  CARMAnalyzer* analyzer = CARMAnalyzer::getInstance();
  // The situation's definitions are written to the pattern file once.
  CPatternList::Batch batch(*analyzer->getPatternList());
  TransactionConditions values;
  bool added = false;
  ROZ1_OZUZOROVEV entry;
  while (GetFilterInfo(&entry) != OGX_FILTER_END) {
    CLog::trace(0x40, "yz6tpagt:: Column Name=%s", entry.columnName);
    values.set(entry);
    if (values.textsPresent() && values.integersGiven()) {
      values.addTo(analyzer, SituationName());
      ++_patternsAdded;
      values = TransactionConditions();
      added = true;
    }
  }
  if (added) QTR1_RETURN_VOID();
  if (values.textsPresent()) {
    values.takeDefaults();
    values.addTo(analyzer, SituationName());
    ++_patternsAdded;
    QTR1_RETURN_VOID();
  }
  CLog::error("Warning: pattern was not added because not all required columns were defined for sitation %s",
              SituationName());
  if (!values.application) CLog::error("\t Application Name was not defined");
  if (!values.applicationPattern) CLog::error("\t Application Pattern was not defined");
  if (!values.transaction) CLog::error("\t Transaction Name was not defined");
  if (!values.transactionPattern) CLog::error("\t Transaction Pattern was not defined");
  icu::Formattable situation(SituationName());
  sendMessage("WJ_AGENT_TRANSACTION_PATTERN_ERROR", 6, &situation, 1, __FILE_NAME__,
              "yz6_z6txptns_agent::TakeSampleConstructor", __LINE__);
  QTR1_RETURN_VOID();
}

// The framework's own probe of the table (a request it did not open, handle
// 0) owns no pattern, so its close removes none. Any other close removes one
// pattern of its situation, or as many as its situation added (several
// complete groups), so that none outlives the situation.
void yz6_z6txptns_agent::TakeSampleDestructor() {
  QTR1_FUNCTION("yz6_z6txptns_agent::TakeSampleDestructor");
  if (Handle() != 0) {
    for (int i = 0; i < std::max(1, _patternsAdded); ++i)
      CARMAnalyzer::getInstance()->removeTransactionPattern(SituationName());
  }
  QTR1_RETURN_VOID();
}

unsigned long yz6_z6txptns_agent::TakeSample() {
  QTR1_FUNCTION("yz6_z6txptns_agent::TakeSample");
  if (_get_sampletype() == IntfSampleType_demand) {
    int32_t count = 0;
    tbltxptns_t* rows = CARMAnalyzer::getInstance()->getTransactionPatterns(count);
    if (rows != nullptr && count > 0) (void)AddData(reinterpret_cast<char*>(rows), count);
    delete[] rows;
  }
  QTR1_RETURN(0ul);
}
