// The hand-written half of the Z6AGNTMSGS agent: a sample lists every kept
// message, oldest first, one AddData call per message, for every sample type.
#include "AgentMessages.h"
#include "qtr1.h"
#include "ygwz6amb.h"

QTR1_UNIT(nullptr, nullptr);

void yz6_z6agntmsgs_agent::TakeSampleConstructor() {
  QTR1_FUNCTION("yz6_z6agntmsgs_agent::TakeSampleConstructor");
  QTR1_RETURN_VOID();
}

void yz6_z6agntmsgs_agent::TakeSampleDestructor() {
  QTR1_FUNCTION("yz6_z6agntmsgs_agent::TakeSampleDestructor");
  QTR1_RETURN_VOID();
}

unsigned long yz6_z6agntmsgs_agent::TakeSample() {
  QTR1_FUNCTION("yz6_z6agntmsgs_agent::TakeSample");
  listAgentMessages([this](tblagntmsgs_t& row) { (void)AddData(reinterpret_cast<char*>(&row), 1); });
  QTR1_RETURN(0ul);
}
