// The hand-written half of the Z6CLNTPTNS agent: a situation's request
// (sample type 4) turns its conditions into client patterns of the analyzer,
// its close removes them; a demand sample lists the patterns.
#include <algorithm>
#include <cstring>

#include "CARMAnalyzer.h"
#include "CLog.h"
#include "CPatternList.h"
#include "PatternValues.h"
#include "SendMessage.h"
#include "qtr1.h"
#include "ygwz6cpb.h"

QTR1_UNIT(nullptr, nullptr);

void yz6_z6clntptns_agent::TakeSampleConstructor() {
  QTR1_FUNCTION("yz6_z6clntptns_agent::TakeSampleConstructor");
  if (_get_sampletype() != IntfSampleType_event) QTR1_RETURN_VOID();
  CARMAnalyzer* analyzer = CARMAnalyzer::getInstance();
  // The situation's definitions are written to the pattern file once.
  CPatternList::Batch batch(*analyzer->getPatternList());
  PatternText name, host, address;
  int aggregate = -1;
  bool added = false;
  ROZ1_OZUZOROVEV entry;
  while (GetFilterInfo(&entry) != OGX_FILTER_END) {
    if (strcmp(entry.columnName, "CLIENTNA") == 0)
      name = patternText(entry.value, entry.valueLength);
    else if (strcmp(entry.columnName, "CLIENTHOPT") == 0)
      host = patternText(entry.value, entry.valueLength);
    else if (strcmp(entry.columnName, "CLIENTPPT") == 0)
      address = patternText(entry.value, entry.valueLength);
    else if (strcmp(entry.columnName, "AGGUNIQLY") == 0)
      aggregate = getFilterIntValue(entry.value, entry.valueLength);
    if (name && host && address && aggregate != -1) {
      analyzer->newClientPattern(SituationName(), name.get(), host.get(), address.get(),
                                 static_cast<int16_t>(aggregate));
      ++_patternsAdded;
      name.reset();
      host.reset();
      address.reset();
      aggregate = -1;
      added = true;
    }
  }
  if (added) QTR1_RETURN_VOID();  // a trailing incomplete group is discarded
  if (host && !address) address = patternText("*", 1);
  if (address && !host) host = patternText("*", 1);
  if (name && host && address) {
    analyzer->newClientPattern(SituationName(), name.get(), host.get(), address.get(),
                               static_cast<int16_t>(aggregate == -1 ? 0 : aggregate));
    ++_patternsAdded;
    QTR1_RETURN_VOID();
  }
  CLog::error("Warning: pattern was not added because not all required columns were defined for sitation %s",
              SituationName());
  if (!name) CLog::error("\t Client Name was not defined");
  if (!host) CLog::error("\t Client Hostname Pattern was not defined");
  if (!address) CLog::error("\t Client IP Address Patternwas not defined");
  icu::Formattable situation(SituationName());
  sendMessage("WJ_AGENT_CLIENT_PATTERN_ERROR", 6, &situation, 1, __FILE_NAME__,
              "yz6_z6clntptns_agent::TakeSampleConstructor", __LINE__);
  QTR1_RETURN_VOID();
}

// The framework's own probe of the table (a request it did not open, handle
// 0) owns no pattern, so its close removes none. Any other close removes one
// pattern of its situation, or as many as its situation added (several
// complete groups), so that none outlives the situation.
void yz6_z6clntptns_agent::TakeSampleDestructor() {
  QTR1_FUNCTION("yz6_z6clntptns_agent::TakeSampleDestructor");
  if (Handle() != 0) {
    for (int i = 0; i < std::max(1, _patternsAdded); ++i)
      CARMAnalyzer::getInstance()->removeClientPattern(SituationName());
  }
  QTR1_RETURN_VOID();
}

unsigned long yz6_z6clntptns_agent::TakeSample() {
  QTR1_FUNCTION("yz6_z6clntptns_agent::TakeSample");
  if (_get_sampletype() == IntfSampleType_demand) {
    int32_t count = 0;
    tblclntptns_t* rows = CARMAnalyzer::getInstance()->getClientPatterns(count);
    if (rows != nullptr && count > 0) (void)AddData(reinterpret_cast<char*>(rows), count);
    delete[] rows;
  }
  QTR1_RETURN(0ul);
}
