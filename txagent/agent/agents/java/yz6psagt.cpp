// The hand-written half of the Z6PBSTAT agent: script status rows of the
// Java side's PBStatusRequest, every sample.
#include "JavaFedAgent.h"
#include "qtr1.h"
#include "ygwz6psb.h"

QTR1_UNIT(nullptr, nullptr);

namespace {

// The one table description handed to init and to all three sample hooks below, so each of them
// works with the same Java request class, PBStatusRequest.
const z6java::JavaFedTable kStatus = {"PBStatusRequest", false, false, true, false, false, false};

// Builds one row from the bridge's current record. rowHead fills the origin node and sample time
// first. Java columns 0 to 8 then map in order to the row fields: 4 and 5 pass through timeColumn,
// 6 is read as an integer, and the rest are copied as text bounded by their field sizes. AddData
// hands exactly one row, and its result is ignored.
void addStatusRow(qyogx& request, SimpleJNI& bridge) {
  tblpbstat_t row;
  z6java::rowHead(row.originnode, sizeof row.originnode, row.sdate_time);
  bridge.getString(0, row.sitname, sizeof row.sitname);
  bridge.getString(1, row.scptname, sizeof row.scptname);
  bridge.getString(2, row.scpttype, sizeof row.scpttype);
  bridge.getString(3, row.cmdname, sizeof row.cmdname);
  z6java::timeColumn(bridge, 4, row.lasttime);
  z6java::timeColumn(bridge, 5, row.lastupd);
  row.lastdur = bridge.getInt(6);
  bridge.getString(7, row.laststat, sizeof row.laststat);
  bridge.getString(8, row.currstat, sizeof row.currstat);
  (void)request.AddData(reinterpret_cast<char*>(&row), 1);
}

}  // namespace

SimpleJNI* yz6_z6pbstat_agent::init() { return z6java::initWorker(*this, kStatus); }

void yz6_z6pbstat_agent::TakeSampleConstructor() { z6java::takeSampleConstructor(*this, kStatus); }

void yz6_z6pbstat_agent::TakeSampleDestructor() { z6java::takeSampleDestructor(*this, kStatus); }

unsigned long yz6_z6pbstat_agent::TakeSample() {
  // takeSample gets the row builder as a callback, with this agent as the request the rows are
  // added to. TakeSample itself returns 0 whatever happens inside.
  z6java::takeSample(*this, kStatus, [this](SimpleJNI& bridge) { addStatusRow(*this, bridge); });
  return 0;
}
