// The hand-written half of the Z6DEPOTSTS agent: the Java side's
// ClientDepotRequest takes its sample; no row is read.
#include "JavaFedAgent.h"
#include "qtr1.h"
#include "ygwz6dsb.h"

QTR1_UNIT(nullptr, nullptr);

namespace {
const z6java::JavaFedTable kDepot = {"ClientDepotRequest", false, false, false, true, true, false};
}  // namespace

SimpleJNI* yz6_z6depotsts_agent::init() { return z6java::initWorker(*this, kDepot); }

void yz6_z6depotsts_agent::TakeSampleConstructor() { z6java::takeSampleConstructor(*this, kDepot); }

void yz6_z6depotsts_agent::TakeSampleDestructor() { z6java::takeSampleDestructor(*this, kDepot); }

unsigned long yz6_z6depotsts_agent::TakeSample() {
  z6java::takeSample(*this, kDepot, [](SimpleJNI&) {});
  return 0;
}
