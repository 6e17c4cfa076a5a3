// The agent loader and the take-action callback.
#include "automation_capsule.h"
#include "ogx.h"
#include "qtr1.h"
#include "qyogx.h"
#include "yw1.h"
#include "ygwz6tables.h"
#include "yz2main.h"
#include "yz2sjni.h"

QTR1_UNIT("yz2main", "06.10");

int LoadAgents() {
  QTR1_FUNCTION("LoadAgents");
  static const char* const kAffinities[] = {
      "AFF_FEAT_DM_PARITY", "AFF_FEAT_AGENT_MGMT", "AFF_FEAT_INTERNATIONALIZATION", "AFF_V1",
      "0000000000000000000020000000000000000000000"};
  // Every affinity string is passed to the framework before any table is registered.
  for (const char* affinity : kAffinities) OGX_SetAffinity(affinity);
  // The first 21 tables, the companion library, then Z6DEPOTSTS.
  for (int i = 0; i < kZ6TableCount - 1; ++i) kZ6TableUnits[i].registerTable();
  yw1_agent_init();
  kZ6TableUnits[kZ6TableCount - 1].registerTable();
  QTR1_RETURN(0);
}

namespace {

// Maps a take-action return code to the capsule's status and message text.
struct ActionResult {
  int code;
  int status;
  const char* message;
};
const ActionResult kActionResults[] = {
    {0, 0, "Executed successfully"},   {501, 1, "Failed due to internal error"},
    {502, 1, "Missing script type"},   {503, 1, "Missing script name"},
    {504, 1, "Invalid script type"},   {505, 1, "Script does not exist"},
};

}  // namespace

int HandleTakeAction(QyogxAutomationCapsule* capsule) {
  QTR1_FUNCTION("HandleTakeAction");
  // Without a JNI instance on this thread rc stays 1, which matches no row, so neither results,
  // status nor message is set.
  int rc = 1;
  SimpleJNI* jni = SimpleJNI::getThreadInstance();
  if (jni != nullptr) {
    rc = jni->handleTakeAction(capsule);
    capsule->SetResults(rc);
  }
  // rc 505 sets status 1 and the message Script does not exist; codes not listed leave status and
  // message as they were.
  for (const ActionResult& known : kActionResults) {
    if (known.code == rc) {
      capsule->SetStatus(known.status);
      capsule->SetMessage(known.message);
      break;
    }
  }
  // The request is told the command finished only when the capsule has one.
  if (capsule->Request() != nullptr) capsule->Request()->FinishedAutomationCommand(capsule);
  QTR1_RETURN(rc);
}
