// The hand-written half of the Z6REALMS agent: realm rows of the Java side's
// RealmRequest, for demand samples only. The password never leaves here: the
// row shows "********" when the Java side has one, blanks otherwise.
#include <algorithm>
#include <cstring>

#include "JavaFedAgent.h"
#include "qtr1.h"
#include "ygwz6rmb.h"
#include "yz2util.h"

QTR1_UNIT(nullptr, nullptr);

namespace {

const z6java::JavaFedTable kRealms = {"RealmRequest", true, true, true, false, false, true};

void addRealmRow(qyogx& request, SimpleJNI& bridge) {
  tblrealms_t row;
  z6java::rowHead(row.originnode, sizeof row.originnode, row.timestamp);
  bridge.getString(0, row.realmname, sizeof row.realmname);
  bridge.getString(1, row.hostname, sizeof row.hostname);
  bridge.getString(2, row.username, sizeof row.username);
  char secret[sizeof row.password];
  bridge.getString(3, secret, sizeof secret);
  const bool given = std::any_of(secret, secret + sizeof secret, [](char c) { return c != ' ' && c != '\0'; });
  YZ2_CopyPad(row.password, sizeof row.password, given ? "********" : "");
  std::fill(secret, secret + sizeof secret, '\0');
  bridge.getString(4, row.realmtype, sizeof row.realmtype);
  bridge.getString(5, row.authtype, sizeof row.authtype);
  (void)request.AddData(reinterpret_cast<char*>(&row), 1);
}

}  // namespace

SimpleJNI* yz6_z6realms_agent::init() { return z6java::initWorker(*this, kRealms); }

void yz6_z6realms_agent::TakeSampleConstructor() { z6java::takeSampleConstructor(*this, kRealms); }

void yz6_z6realms_agent::TakeSampleDestructor() { z6java::takeSampleDestructor(*this, kRealms); }

unsigned long yz6_z6realms_agent::TakeSample() {
  z6java::takeSample(*this, kRealms, [this](SimpleJNI& bridge) { addRealmRow(*this, bridge); });
  return 0;
}
