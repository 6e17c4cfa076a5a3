// The hand-written half of the Z6PBCONF agent: script configuration rows of
// the Java side's PBConfRequest, every sample.
#include "JavaFedAgent.h"
#include "qtr1.h"
#include "ygwz6pcb.h"

QTR1_UNIT(nullptr, nullptr);

namespace {

// Traces a failed takeSample and stops there. Rows are read on every sample type, a failed close
// is traced, and the worker is removed even when its close fails.
const z6java::JavaFedTable kConf = {"PBConfRequest", true, false, true, false, true, false};

// One row per worker row, read from indexes 0 to 8 and handed to the request with one AddData call
// each.
void addConfRow(qyogx& request, SimpleJNI& bridge) {
  tblpbconf_t row;
  z6java::rowHead(row.originnode, sizeof row.originnode, row.sdate_time);
  bridge.getString(0, row.scptname, sizeof row.scptname);
  bridge.getString(1, row.scpttype, sizeof row.scpttype);
  bridge.getString(2, row.gpcommand, sizeof row.gpcommand);
  row.timeout = bridge.getInt(3);
  row.numret = bridge.getInt(4);
  row.retlag = bridge.getInt(5);
  bridge.getString(6, row.concur, sizeof row.concur);
  bridge.getString(7, row.abrtviol, sizeof row.abrtviol);
  row.clirc = bridge.getInt(8);
  (void)request.AddData(reinterpret_cast<char*>(&row), 1);
}

}  // namespace

SimpleJNI* yz6_z6pbconf_agent::init() { return z6java::initWorker(*this, kConf); }

void yz6_z6pbconf_agent::TakeSampleConstructor() { z6java::takeSampleConstructor(*this, kConf); }

void yz6_z6pbconf_agent::TakeSampleDestructor() { z6java::takeSampleDestructor(*this, kConf); }

unsigned long yz6_z6pbconf_agent::TakeSample() {
  z6java::takeSample(*this, kConf, [this](SimpleJNI& bridge) { addConfRow(*this, bridge); });
  return 0;
}
