/*
 * Carries out one automation action request from the hub. The command text is split into an action
 * name and parameters. The owner and target node come either from the first subnode of a policy
 * request (table CLACTRMT) or from the situation's data row, where the atomic situation rule can
 * skip a value already in the situation's event list. The action is then posted as a framework
 * message, run as a local command, or passed to dc_provideAction. In every case where the capsule
 * has a request, a result code and status message are set on it and the request is finished.
 * g_lastActionTime, shared by all actions, delays calls that come within the same second, and
 * QF_ShownText cuts secrets out of traced text.
 */
#include "QF_Action.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "atomicSituations.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qyogx.h"
#include "samplesList.h"
#include "vuvi.h"
#include "ygw.h"
#include "yqz0.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Owner given to policy (CLACTRMT) requests; an SNMP action among them gets kSnmpOwner instead.
constexpr const char* kPolicyOwner = "_POLNAME_";
constexpr const char* kSnmpOwner = "SNMP Control";
// Status for a failure that set no message of its own.
constexpr const char* kGenericError =
    "Error occurred while performing action. Check agent log file for details.";
// Lengths beyond which the owner, action node, status and subnode are cut. kLocalCommandMax is the
// local command length without its terminator.
constexpr size_t kOwnerMax = 255;
constexpr size_t kActionNodeMax = 70;
constexpr size_t kStatusMax = 1023;
constexpr size_t kSubnodeMax = 32;
constexpr int kLocalCommandMax = 1023;

// Seconds; set at load and after every routed action.
time_t g_lastActionTime = ::time(nullptr);

// Sleeps `ms` when the previous action was routed within the current second.
void paceAfterLastAction(int ms, const char* what) {
  QTR1_FUNCTION("paceAfterLastAction");
  // Whole seconds are compared, so any action in the same second as the last routed one waits.
  // Callers pass 5, 10 or 100 ms.
  if (QKV1_GetTime() == g_lastActionTime) {
    QTR1_TRACE_IF(QTR1_FLOW, "Delaying call to %s...", what);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// A field of `length` bytes without terminator, cut at a zero byte and
// without its trailing blanks.
std::string fieldText(const char* field, size_t length) {
  // Example: length 7 over "ab  \0xy" stops at the zero byte and drops the two blanks, giving
  // "ab".
  size_t n = 0;
  while (n < length && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

std::string rtrimBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Where the value after `key` begins in the upper-case copy, past blanks;
// npos when the key is missing or the value begins with one of the other
// keys.
size_t keywordStart(const std::string& upper, const char* key, const char* other1,
                    const char* other2) {
  // Only the first occurrence counts, and a key also matches inside a longer word, so "XCAT=" is
  // found for "CAT=". For "CAT= SEV=2" the CAT= value would begin with SEV=, so the result is
  // npos.
  size_t at = upper.find(key);
  if (at == std::string::npos) return std::string::npos;
  size_t pos = at + strlen(key);
  while (pos < upper.size() && upper[pos] == ' ') ++pos;
  if (upper.compare(pos, strlen(other1), other1) == 0 ||
      upper.compare(pos, strlen(other2), other2) == 0)
    return std::string::npos;
  return pos;
}

// The value after `key` in the upper-case copy, taken from the original text
// at the same position, ending at the next blank. Empty when the key is
// missing, the value is empty or begins with one of the other keys.
std::string keywordValue(const std::string& parms, const std::string& upper, const char* key,
                         const char* other1, const char* other2) {
  const size_t pos = keywordStart(upper, key, other1, other2);
  if (pos == std::string::npos) return std::string();
  // The position found in the upper-case copy indexes the original text, so both must line up
  // character for character. Example: "cat=Disk sev=2" gives "Disk" in its original case.
  size_t end = parms.find(' ', pos);
  if (end == std::string::npos) end = parms.size();
  return parms.substr(pos, end - pos);
}

// "Virivoru_Message": posts CAT=, SEV= and MSG= as a framework message. The
// command's result does not depend on it.
void messageCommand(const std::string& parms, bool hasParms) {
  QTR1_FUNCTION("messageCommand");
  const std::string source = hasParms ? parms : std::string();
  const std::string shown = QF_ShownText(source.c_str());
  // Parameters longer than 1024 bytes are cut in this copy, so keys beyond that point are not
  // found.
  char upperBuf[1025];
  snprintf(upperBuf, sizeof(upperBuf), "%s", source.c_str());
  // A failed conversion posts nothing and only traces the error.
  if (YQZ0_ConvertStringToUpper(upperBuf, 0) == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertStringToUpper failed for <%s>", shown.c_str());
    QTR1_RETURN_VOID();
  }
  const std::string upper(upperBuf);

  // Each key's value is traced as "KEY parameter", or its absence as an error.
  auto traceValue = [&](const char* key, const std::string& value) {
    // The %.*s below prints the key without its '=', as in "CAT parameter <Disk>".
    if (value.empty())
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: No %s value supplied. Unable to process Virivoru_Message request for "
                    "action parms <%s>",
                    key, shown.c_str());
    else
      QTR1_TRACE_IF(QTR1_FLOW, "%.*s parameter <%s>", static_cast<int>(strlen(key) - 1), key,
                    QF_ShownText(value.c_str()).c_str());
  };

  std::string category = keywordValue(source, upper, "CAT=", "SEV=", "MSG=");
  traceValue("CAT=", category);
  std::string severity = keywordValue(source, upper, "SEV=", "CAT=", "MSG=");
  traceValue("SEV=", severity);

  std::string text;
  // The message text runs from here to the end of the parameters, so any keys after MSG= become
  // part of it.
  const size_t pos = keywordStart(upper, "MSG=", "CAT=", "SEV=");
  if (pos != std::string::npos) {
    // The first quote of every run of quotes goes: "" gives ", " vanishes.
    for (size_t i = pos; i < source.size(); ++i) {
      // For MSG=say ""hi"" the text becomes say "hi".
      if (source[i] == '"' && (i == pos || source[i - 1] != '"')) continue;
      text += source[i];
    }
    text = rtrimBlanks(text);
    QTR1_TRACE_IF(QTR1_FLOW, "MsgTextWithDoubleQuotes <%s>", QF_ShownText(text.c_str()).c_str());
  }
  traceValue("MSG=", text);

  // All three values are needed. If any is missing, no message is posted, yet the action still
  // reports "Command was submitted."
  if (category.empty() || severity.empty() || text.empty()) QTR1_RETURN_VOID();
  paceAfterLastAction(5, "dc_provideAction");
  QTR1_TRACE_IF(QTR1_FLOW, "Calling OGX_CreateMessage <%s> <%s> <%s>",
                QF_ShownText(severity.c_str()).c_str(), QF_ShownText(category.c_str()).c_str(),
                QF_ShownText(text.c_str()).c_str());
  // Severity comes before category in this call.
  OGX_CreateMessage(severity.c_str(), category.c_str(), text.c_str(), 0);
  QTR1_RETURN_VOID();
}

// "Local_Action": runs the parameters with the local command interpreter.
// The command's own return code does not become the action's result.
void localCommand(const std::string& parms, bool hasParms, bool utf8) {
  QTR1_FUNCTION("localCommand");
  // Without parameters nothing runs.
  if (!hasParms || parms.empty()) QTR1_RETURN_VOID();
  paceAfterLastAction(10, "system");
  char line[kLocalCommandMax + 1];
  char converted[1024];
  // A conversion that returns 0 falls back to the unconverted parameters. Text beyond
  // kLocalCommandMax bytes is cut by snprintf.
  if (utf8 && YQZ0_ConvertUTF8CommandToDOS(parms.c_str(), static_cast<int>(parms.size()),
                                           converted, sizeof(converted)) != 0)
    snprintf(line, sizeof(line), "%s", converted);
  else
    snprintf(line, sizeof(line), "%s", parms.c_str());
  // rc is only traced; the action's result stays 0.
  int rc = system(line);
  QTR1_TRACE_IF(QTR1_FLOW, "Received rc %d from Local_Action <%s>", rc,
                QF_ShownText(line).c_str());
  QTR1_RETURN_VOID();
}

// The first blank-delimited word of the user text, or "".
std::string firstWord(const char* user) {
  // Example: "  admin ops" gives "admin"; a null pointer or all blanks give "".
  if (user == nullptr) return std::string();
  const char* p = user;
  while (*p == ' ') ++p;
  const char* e = p;
  while (*e != '\0' && *e != ' ') ++e;
  return std::string(p, static_cast<size_t>(e - p));
}

// Every other action name: goes to the providers through the hub.
int providerAction(QyogxAutomationCapsule* capsule, std::string* owner,
                   const std::string& actionNode, const std::string& subnode,
                   const std::string& name, int32_t actionID, short utf8, std::string* parms,
                   bool* hasParms, std::string* status) {
  QTR1_FUNCTION("providerAction");
  int result = 0;
  const char* user = capsule->User();
  // For a DP_CONFIG URLADD, a blank inside the USER= value, before the single blank that precedes
  // CACHE=, is refused. "USER=a b CACHE=1" fails, while "USER=ab CACHE=1" passes, since its blank
  // sits at cacheAt - 1. Without both USER= and CACHE= no check is made.
  if (name == "DP_CONFIG" && *hasParms && parms->find("URLADD URL=") != std::string::npos) {
    size_t userAt = parms->find("USER=");
    size_t cacheAt = parms->find("CACHE=");
    size_t blank = userAt == std::string::npos ? std::string::npos : parms->find(' ', userAt);
    if (userAt != std::string::npos && cacheAt != std::string::npos && cacheAt > 0 &&
        blank != std::string::npos && blank < cacheAt - 1) {
      *status = "Error: embedded blank not allowed in User ID parameter for URL Add.";
      result = 1;
    } else if (getHttpUseLogonID() == 'Y' && user != nullptr && *user != '\0') {
      const char* sp = strchr(user, ' ');
      if (sp != nullptr) {
        owner->assign(user, static_cast<size_t>(sp - user));
        if (owner->size() > kOwnerMax) owner->resize(kOwnerMax);
        QTR1_TRACE_IF(QTR1_FLOW, "Processing URLADD for [%s]", owner->c_str());
      } else {
        QTR1_TRACE_IF(QTR1_ERROR,
                      "Note: did not find userid value in QyogxAutomationCapsule parameter [%s]",
                      user);
      }
    }
  }
  // Unless the setting is 'N', the user's first word is appended as " LOGONID=uid<e*n*d>".
  // QF_ShownText cuts at " LOGONID=", so the traced parameters stop before it.
  if (result == 0 && getTakeActionLogonID() != 'N') {
    std::string uid = firstWord(user);
    if (!uid.empty()) {
      if (!*hasParms) parms->clear();
      *parms += " LOGONID=" + uid + "<e*n*d>";
      *hasParms = true;
    }
  }
  if (result == 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "actionParms=<%s>",
                  *hasParms ? QF_ShownText(parms->c_str()).c_str() : "");
    paceAfterLastAction(100, "dc_provideAction");
    // Its return value becomes the action's result. Parameters go as null when there are none.
    result = dc_provideAction(1, owner->c_str(), actionNode.c_str(), subnode.c_str(), name.c_str(),
                              actionID, utf8, *hasParms ? parms->c_str() : nullptr);
  }
  QTR1_RETURN(result);
}

// Owner, subnode and action node of a situation's action (any table other
// than the command table), with the atomic situation rule. 0 or 1.
int situationTarget(QyogxAutomationCapsule* capsule, qyogx* request, const char* tableName,
                    std::string* owner, std::string* subnode, std::string* actionNode) {
  // Returns 1 to stop the action and 0 to let it go on.
  QTR1_FUNCTION("situationTarget");
  const char* sitName = request->SituationName();  // null or "" when none
  owner->assign(sitName != nullptr ? sitName : "");
  if (owner->size() > kOwnerMax) owner->resize(kOwnerMax);
  char* row = request->Data(capsule->DataRowNum());
  if (row == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dataRow was NULL.");
    QTR1_RETURN(1);
  }
  ColumnInfo info{};
  int rc = request->GetColumnInfoByName(&info, "ORIGINNODE");
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: GetColumnInfoByName failed for <%s>. rc: %d", "ORIGINNODE",
                  rc);
    QTR1_RETURN(1);
  }
  *subnode = fieldText(row + info.offset, info.length < kSubnodeMax ? info.length : kSubnodeMax);

  samplesList* samples = getSamplesList();
  // Any online state other than 3 stops the action, with no status text of its own.
  if (samples == nullptr || samples->subnodeOnline(subnode->c_str()) != 3) QTR1_RETURN(1);

  // The original subnode name becomes the action node. For LOCALTIME and UTCTIME the subnode
  // itself is used when no original name exists.
  char* original = samples->getOriginalSubnodeName(subnode->c_str(), tableName);
  if (original != nullptr) {
    actionNode->assign(original);
    if (actionNode->size() > kActionNodeMax) actionNode->resize(kActionNodeMax);
    QTR1_TRACE_IF(QTR1_DETAIL, "Saved subnode name <%s>", actionNode->c_str());
  } else if (strcmp(tableName, "LOCALTIME") == 0 || strcmp(tableName, "UTCTIME") == 0) {
    *actionNode = *subnode;
    QTR1_TRACE_IF(QTR1_FLOW, "Action for LOCALTIME or UTCTIME. Using actionNode <%s>",
                  actionNode->c_str());
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: getOriginalSubnodeName(%s) returned NULL", subnode->c_str());
    QTR1_RETURN(1);
  }

  atomicSituationList* atomics = getAtomicSituationList();
  // A situation that is not in the atomic list proceeds without the duplicate check.
  if (atomics == nullptr || atomics->getNoOfElements() < 1) QTR1_RETURN(0);
  atomicSituationEntry* situation = atomics->findEntry(owner->c_str());
  if (situation == nullptr) QTR1_RETURN(0);

  const int interval = request->Interval();
  situation->setInterval(interval);
  const int column = situation->getColumnNumber();
  QTR1_TRACE_IF(QTR1_DETAIL, "Atomic situation <%s> column number <%d> has an interval of %d seconds",
                owner->c_str(), column, interval);
  ColumnInfo atomicInfo{};
  rc = static_cast<int>(request->GetColumnInfo(&atomicInfo, column));
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: GetColumnInfo failed for column number <%d> in atomic situation <%s>, "
                  "rc: %d",
                  column, owner->c_str(), rc);
    // A failed column lookup lets the action proceed unchecked.
    QTR1_RETURN(0);
  }
  atomicEventList* events = situation->getAtomicEventList();
  if (events == nullptr) events = situation->addAtomicEventList();
  if (events == nullptr) QTR1_RETURN(0);
  const time_t now = QKV1_GetTime();
  // Old events are cleaned once more than the interval less 10 seconds has passed. With an
  // interval of 60, a cleanup runs after more than 50 seconds.
  if (now - events->getLastCleanupTime() > interval - 10) {
    events->cleanupEntries(interval);
    events->setLastCleanupTime(now);
  }
  std::string value = fieldText(row + atomicInfo.offset, atomicInfo.length);
  if (value.size() > ATOMIC_VALUE_MAX) value.resize(ATOMIC_VALUE_MAX);
  // An empty value stops the action.
  if (value.empty()) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: No atomic value was supplied for situation <%s> column number <%d>",
                  owner->c_str(), column);
    QTR1_RETURN(1);
  }
  // A value already in the list counts as a duplicate, and the action is skipped by returning 1.
  if (atomicEventEntry* found = events->findEntry(value.c_str())) {
    events->setLastCleanupTime(found->getTime());
    if (atomicInfo.type >= 1 && atomicInfo.type <= 6) {
      int32_t number = 0;
      // Up to four bytes of the raw field are copied into the traced number.
      memcpy(&number, row + atomicInfo.offset, atomicInfo.length < 4 ? atomicInfo.length : 4);
      QTR1_TRACE_IF(QTR1_FLOW,
                    "Duplicate action request for atomic attribute value <%d> node @%p, skipping "
                    "action processing",
                    number, static_cast<void*>(found));
    } else {
      QTR1_TRACE_IF(QTR1_FLOW,
                    "Duplicate action request for atomic attribute value <%s> node @%p, skipping "
                    "action processing",
                    value.c_str(), static_cast<void*>(found));
    }
    QTR1_RETURN(1);
  }
  // A failed add is only traced; the action still proceeds.
  if (atomicEventEntry* added = events->addEntry(value.c_str()))
    QTR1_TRACE_IF(QTR1_FLOW,
                  "Successfully added atomicEventEntry object @%p for atomic attribute value <%s>",
                  static_cast<void*>(added), value.c_str());
  else
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to add atomicEventEntry object for attribute value <%s>",
                  value.c_str());
  QTR1_RETURN(0);
}

}  // namespace

std::string QF_ShownText(const char* text) {
  // A null pointer gives an empty text.
  if (text == nullptr) return std::string();
  // Markers match in any letter case, as in the hub's traces and rows: a
  // secret written "password=" is still a secret.
  auto find = [text](const char* marker) -> const char* {
    const size_t n = strlen(marker);
    for (const char* p = text; *p != '\0'; ++p)
      if (strncasecmp(p, marker, n) == 0) return p;
    return nullptr;
  };
  static const char kPassword[] = "PASSWORD=";
  const char* password = find(kPassword);
  const char* logon = find(" LOGONID=");
  const char* cut = logon;
  // The earlier of the two markers decides where the text is cut. Text is kept up to and including
  // "PASSWORD=", but at " LOGONID=" the cut falls before the marker. "run user=a Password=xyz"
  // gives "run user=a Password=", and "x LOGONID=bob<e*n*d>" gives "x".
  if (password != nullptr && (logon == nullptr || password < logon))
    cut = password + (sizeof kPassword - 1);
  return cut == nullptr ? std::string(text) : std::string(text, static_cast<size_t>(cut - text));
}

int QF_SplitCommand(const std::string& command, std::string* name, std::string* parms,
                    bool* hasParms, std::string* statusMessage) {
  QTR1_FUNCTION("QF_SplitCommand");
  // Outputs are cleared first. On error the function returns 1 with statusMessage set.
  name->clear();
  parms->clear();
  *hasParms = false;
  // A name in single quotes may hold blanks and is returned in double quotes: "'My Act' -x" gives
  // name "\"My Act\"" and parms "-x". So a quoted 'Local_Action' does not match the local command
  // name.
  if (!command.empty() && command[0] == '\'') {
    size_t close = command.find('\'', 1);
    if (close == std::string::npos) {
      *statusMessage = "Error: Invalid action command string. No closing single quote was found.";
      QTR1_RETURN(1);
    }
    *name = "\"" + command.substr(1, close - 1) + "\"";
    if (close + 1 < command.size()) {
      size_t start = close + 1;
      if (command[start] == ' ') ++start;
      *parms = command.substr(start);
      *hasParms = true;
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "No actionParms found in command string");
    }
    // A length of 2 means only the added quotes, so '' was empty.
    if (name->size() < 3) {
      *statusMessage = "Error: Action command string is empty.";
      QTR1_RETURN(1);
    }
    QTR1_RETURN(0);
  }
  // Unquoted form: leading blanks are skipped and the name ends at the next blank. parms is
  // everything after that one blank, so "  DP_CONFIG  X" gives parms " X". A trailing blank gives
  // empty parms with hasParms true.
  size_t start = command.find_first_not_of(' ');
  if (start == std::string::npos) {
    *statusMessage = "Error: cannot determine actionName from command string: " + command;
    QTR1_RETURN(1);
  }
  size_t end = command.find(' ', start);
  if (end == std::string::npos) {
    *name = command.substr(start);
    QTR1_TRACE_IF(QTR1_FLOW, "No actionParms found in <%s>", QF_ShownText(command.c_str()).c_str());
  } else {
    *name = command.substr(start, end - start);
    *parms = command.substr(end + 1);
    *hasParms = true;
  }
  QTR1_RETURN(0);
}

int QF_Action(QyogxAutomationCapsule* capsule) {
  QTR1_FUNCTION("QF_Action");
  // Returns before SetResults, since FinishedAutomationCommand needs the request.
  if (capsule == nullptr || capsule->Request() == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: action capsule without a request");
    QTR1_RETURN(1);
  }
  qyogx* request = capsule->Request();
  const std::string command = capsule->Command() != nullptr ? capsule->Command() : "";
  const std::string tableName = request->TableName();
  if (!command.empty()) {
    QTR1_TRACE_IF(QTR1_FLOW, "Received action command string <%s>",
                  QF_ShownText(command.c_str()).c_str());
  }
  short utf8 = 0;
  if (capsule->IsUTF8command()) {
    QTR1_TRACE_IF(QTR1_FLOW, "Setting actionUTF8 flag = YES");
    utf8 = 1;
  }

  std::string status;
  std::string name, parms;
  bool hasParms = false;
  int result = QF_SplitCommand(command, &name, &parms, &hasParms, &status);

  std::string owner, subnode, actionNode;
  int requestKind = 0;
  if (result == 0) {
    if (tableName == "CLACTRMT") {
      requestKind = 1;
      owner = kPolicyOwner;
      QTR1_TRACE_IF(QTR1_DETAIL, "Using Policy Name holder <%s> as action owner.", owner.c_str());
      // ResetGetSubnode precedes GetSubnode so that the first subnode of the request is read.
      request->ResetGetSubnode();
      const char* first = request->GetSubnode();
      if (first == nullptr || *first == '\0') {
        status = "Error: No subnodes in the action request.";
        result = 1;
      } else {
        subnode = first;
        actionNode = first;
        if (actionNode.size() > kActionNodeMax) actionNode.resize(kActionNodeMax);
      }
    } else {
      requestKind = 2;
      result = situationTarget(capsule, request, tableName.c_str(), &owner, &subnode, &actionNode);
    }
  }

  if (result == 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "Command    : <%s>", QF_ShownText(command.c_str()).c_str());
    QTR1_TRACE_IF(QTR1_FLOW, "subNode    : <%s>", subnode.c_str());
    QTR1_TRACE_IF(QTR1_FLOW, "actionNode : <%s>", actionNode.c_str());
    QTR1_TRACE_IF(QTR1_FLOW, "actionOwner: <%s>", owner.c_str());
    QTR1_TRACE_IF(QTR1_FLOW, "tableName  : <%s>", tableName.c_str());
    // An ID is drawn only for actions that get this far.
    const int32_t actionID = getNextActionID();
    if (requestKind == 1 && name == "SNMP") owner = kSnmpOwner;
    const std::string shownName = QF_ShownText(name.c_str());
    if (hasParms)
      QTR1_TRACE_IF(QTR1_FLOW,
                    "actionID<%d> actionType<%d> actionName<%s> actionNode<%s> actionOwner<%s> "
                    "actionParms<%s>",
                    actionID, 1, shownName.c_str(), actionNode.c_str(), owner.c_str(),
                    QF_ShownText(parms.c_str()).c_str());
    else
      QTR1_TRACE_IF(QTR1_FLOW,
                    "actionID<%d> actionType<%d> actionName<%s> actionNode<%s> actionOwner<%s> "
                    "actionParms[NULL]",
                    actionID, 1, shownName.c_str(), actionNode.c_str(), owner.c_str());

    // The message command matches on its first 16 characters and only when the QZC setting is 'Y';
    // otherwise the name goes to the providers. Message and local commands leave the result at 0
    // whatever they do.
    if (getQZCCommand() == 'Y' && name.compare(0, 16, "Virivoru_Message") == 0)
      messageCommand(parms, hasParms);
    else if (name == "Local_Action")
      localCommand(parms, hasParms, utf8 != 0);
    else
      result = providerAction(capsule, &owner, actionNode, subnode, name, actionID, utf8, &parms,
                              &hasParms, &status);
    // Updated after every dispatched action, so the next one is paced against it.
    g_lastActionTime = QKV1_GetTime();
  }

  // A situation skipped as a duplicate or stopped by situationTarget also ends here, with result 1
  // and the generic status.
  capsule->SetResults(result);
  if (result == 0)
    status = "Command was submitted.";
  else if (status.empty())
    status = kGenericError;
  if (status.size() > kStatusMax) status.resize(kStatusMax);
  QTR1_TRACE_IF(QTR1_FLOW, "Setting status message: %s", QF_ShownText(status.c_str()).c_str());
  capsule->SetMessage(status.c_str());
  // Called last, after the result and message are set on the capsule.
  request->FinishedAutomationCommand(capsule);
  QTR1_RETURN(result);
}
