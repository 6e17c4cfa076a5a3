// Provider requests of the hub: registration, sources online and offline,
// attribute values, removal of applications.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "DCHserver.h"
#include "dchFieldReader.h"
#include "agentSettings.h"
#include "attrInfoList.h"
#include "qtr1.h"
#include "sourceNames.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// kApplKeyLength: the application key, the first letters of its name.
enum { kHelpMax = 245, kDefinitionMax = 4095, kApplKeyLength = 3 };

using FieldReader = dchFieldReader;

// Upper-cased (and optionally name-substituted) application name, or false
// with the error traced.
bool takeApplName(QTR1_Entry* entry, FieldReader& in, bool substitute, std::string* out) {
  // Fails unless the current field is the application name; the caller gets nothing in *out on any
  // failure.
  if (in.code() != DCH_applName) {
    QTR1_Printf(entry, "Error: DCH_applName missing, dataType: %d", in.code());
    return false;
  }
  std::string name = in.text();
  in.next();
  // Accepted names run from 3 to DCH_APPLNAME_MAX characters, so every name is at least as long as
  // the three-letter application key.
  if (name.size() < 3 || name.size() > DCH_APPLNAME_MAX) {
    QTR1_Printf(entry, "Error: invalid applName length: %d", static_cast<int>(name.size()));
    return false;
  }
  // The YQZ0 helpers take a writable C string, so the name is copied into a vector with a
  // terminating NUL and read back from it afterwards.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  if (!YQZ0_ConvertStringToUpper(buf.data(), 0)) {
    QTR1_Printf(entry, "Error: YQZ0_ConvertStringToUpper failed for <%s>", name.c_str());
    return false;
  }
  // dp_register passes true and dp_unregister false, so an unregister names the application
  // upper-cased but without character substitution.
  if (substitute) YQZ0_SubValidNameCharacter(buf.data());
  *out = buf.data();
  return true;
}

// An application or group help text as the definition texts carry it.
std::string helpText(const std::string& given, const char* none) {
  // An empty help field becomes the caller's fallback, e.g. "No Application Help Defined" from
  // dp_register.
  if (given.empty()) return none;
  // At most kHelpMax (245) characters are kept: a 300-character help text is cut to its first 245
  // before validation.
  std::vector<char> buf(given.begin(), given.begin() + static_cast<long>(given.size() < size_t(kHelpMax) ? given.size() : size_t(kHelpMax)));
  buf.push_back('\0');
  // The validated text is read back from the buffer up to its first NUL, so whatever the validator
  // leaves there is what the definition texts carry.
  YQZA_validateHelpText(buf.data());
  return buf.data();
}

}  // namespace

// Returns false to refuse a request and true to let it reach its handler, including malformed
// requests the handler refuses itself. On true it fills *requester with the peer's local user once
// that was resolved, and for a registration puts the name it registers under in *registering.
// Example: user 500 sends DCH_dp_online for "SAMPLE"; every entry whose name starts with "SAM"
// must be owned by user 500, otherwise the request is refused.
bool DCHserver::requesterMayChange(uint16_t requestType, char* message, int length, const dchMessageOrigin& from,
                                   std::string* registering, uid_t* requester) {
  QTR1_FUNCTION("DCHserver::requesterMayChange");
  // Clearing a group's rows, setting its demand-report option and redriving
  // its reports change what the provider registered as much as its rows do.
  const bool optionFirst = requestType == DCH_dp_setDemandReportOption;
  // These act on the agent's tables by the application key alone: a name
  // nobody registered must not reach another application's tables.
  const bool byKeyOnly = requestType == DCH_dp_clearPriorData || optionFirst;
  // These requests carry the application name as a field; the demand-report option request carries
  // a control field in front of it.
  const bool byName = requestType == DCH_dp_register || requestType == DCH_dp_online ||
                      requestType == DCH_dp_unregister || byKeyOnly;
  // These requests name a group by its handle, and the owner's application name is taken from the
  // registry.
  const bool byHandle =
      requestType == DCH_dp_data || requestType == DCH_dp_offline || requestType == DCH_dp_redriveReportRequest;
  const dchDispatchEntry* entry = dchFindDispatchEntry(requestType);
  const char* what = entry ? entry->name : "request";
  // Request types in neither set are not checked here and pass.
  if (!byName && !byHandle) QTR1_RETURN(true);
  // A clear that the setting turns off changes nothing.
  if (requestType == DCH_dp_clearPriorData && getIgnoreClearPriorData() == 'Y') QTR1_RETURN(true);
  // The application the request names; a malformed request (or the hub's
  // own wake-up) is left to the handler, which refuses it without acting.
  FieldReader in(message, length);
  // Anything other than a control field here is left to the handler.
  if (optionFirst) {
    if (in.code() != DCH_controlField) QTR1_RETURN(true);
    in.next();
  }
  std::string applName;
  if (byName) {
    // Same length bounds as takeApplName; a name failing them passes here because the handler
    // refuses it on its own.
    if (in.code() != DCH_applName || in.length() < 3 || in.length() > DCH_APPLNAME_MAX) QTR1_RETURN(true);
    std::vector<char> buf(in.value(), in.value() + in.length());
    buf.push_back('\0');
    if (!YQZ0_ConvertStringToUpper(buf.data(), 0)) QTR1_RETURN(true);
    // Both spellings are kept: a registration uses the substituted form, as dp_register stores it,
    // while the others keep the plain upper-cased name; the lookup below tries each, so a name
    // registered under either form counts as known.
    applName = buf.data();
    YQZ0_SubValidNameCharacter(buf.data());
    if (requestType == DCH_dp_register) applName = buf.data();
    const bool known = _buckets->searchApplSpaceNames(applName.c_str()) || _buckets->searchApplSpaceNames(buf.data());
    // Only clear and option requests need the name registered already; register, online and
    // unregister go on to the ownership check.
    if (byKeyOnly && !known) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: %s refused: applName <%s> is not registered.", what, applName.c_str());
      QTR1_RETURN(false);
    }
  } else {
    int32_t handle = 0;
    // A missing or unreadable handle, or one with no group or owner, passes to the handler, which
    // answers with its own error.
    if (in.code() != DCH_handle || !in.int32(&handle)) QTR1_RETURN(true);
    attrInfoList* group = _buckets->findByHandle(static_cast<uint32_t>(handle));
    if (!group || !group->getOwner()) QTR1_RETURN(true);
    applName = group->getOwner()->getApplName();
  }
  // Everything the request reaches: the agent keys its tables, row caches
  // and report queues by the first three letters of the application name,
  // so every application sharing them is touched.
  const std::string key = applName.substr(0, kApplKeyLength);
  // Collected by prefix match on the key: for "SAMPLE" the key "SAM" reaches entries SAMPLE and
  // SAMX alike, so a request for one is checked against the owners of both.
  std::vector<applSpaceEntry*> reached;
  applSpaceEntry* e = _buckets->getHead();
  // The walk stops at the list end or after getNoOfElements entries, whichever comes first.
  for (int i = 0; e && i < _buckets->getNoOfElements(); ++i, e = e->getNext())
    if (strncmp(e->getApplName(), key.c_str(), key.size()) == 0) reached.push_back(e);
  // Nothing registered to protect: the handler answers. A registration
  // still needs its requester, who becomes the owner.
  if (reached.empty() && requestType != DCH_dp_register) QTR1_RETURN(true);
  // The peer's local user comes from the _peerUser callback on the message origin; with no
  // callback, or when it cannot resolve the peer, the request is refused.
  if (!_peerUser || !_peerUser(from, requester)) {
    // The origin is read as an IPv4 address only for the trace, and only when its length covers a
    // sockaddr_in; otherwise an empty address and port 0 are printed.
    const auto* sin = static_cast<const sockaddr_in*>(from.address);
    char dotted[INET_ADDRSTRLEN] = "";
    if (sin && from.addressLength >= static_cast<int>(sizeof *sin))
      inet_ntop(AF_INET, &sin->sin_addr, dotted, sizeof dotted);
    QTR1_TRACE_IF(QTR1_ERROR, "Error: %s refused: the local user of <%s:%d> is not known.", what, dotted,
                  sin && from.addressLength >= static_cast<int>(sizeof *sin) ? ntohs(sin->sin_port) : 0);
    QTR1_RETURN(false);
  }
  // A requester of user id 0 skips the ownership test; any other user must own every reached
  // entry, so one entry owned by someone else, or with no recorded owner, refuses the whole
  // request.
  if (*requester != 0) {
    for (applSpaceEntry* r : reached) {
      uid_t owner = 0;
      // getOwnerUser reports whether an owner is recorded; it is asked again below only to pick
      // the trace text.
      if (r->getOwnerUser(&owner) && owner == *requester) continue;
      if (r->getOwnerUser(&owner)) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: %s from user %u refused: applName <%s> belongs to user %u.", what,
                      static_cast<unsigned>(*requester), r->getApplName(), static_cast<unsigned>(owner));
      } else {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: %s from user %u refused: applName <%s> has no known owner.", what,
                      static_cast<unsigned>(*requester), r->getApplName());
      }
      QTR1_RETURN(false);
    }
  }
  // Only a registration returns its name, in the substituted form it will be registered under.
  if (requestType == DCH_dp_register) *registering = applName;
  QTR1_RETURN(true);
}

// Expects applName and helpText, then repeated groups each made of attrGroup, helpText,
// attributesType, TTL, dpType, clearValues and attrRegister in that order. Each group is allocated
// in the registry while three texts grow, and the texts are stored with setApplInfo only when
// every group succeeded. Returns 0, -1, DCH_STATUS_DUPLICATE_GROUP or setApplInfo's status, and 1
// replaces the final status once any group's allocation reported an existing space.
int DCHserver::dp_register(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_register");
  QTR1_TRACE_IF(QTR1_FLOW, "msgLen=%d", messageLength);
  FieldReader in(message, messageLength);
  std::string applName;
  // Upper-cased and substituted, the same form requesterMayChange returns for a registration.
  if (!takeApplName(&qtr1_entry, in, true, &applName)) QTR1_RETURN(-1);
  QTR1_TRACE_IF(QTR1_DETAIL, "Registering applName <%s>", applName.c_str());
  // The help field must be present even when empty; an empty one becomes the fallback text.
  if (in.code() != DCH_helpText) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_helpText missing, dataType: %d", in.code());
    QTR1_RETURN(-1);
  }
  const std::string applHelp = helpText(in.text(), "No Application Help Defined");
  in.next();
  QTR1_TRACE_IF(QTR1_FLOW, "applHelp: <%s>", applHelp.c_str());

  // The application text grows with its groups rather than living in a
  // fixed buffer.
  std::string applInfo, attrInfo, helpInfo;
  // Normalised group names seen so far, so "cpu" and "CPU" in one message count as the same group.
  std::set<std::string> groupsSeen;
  // init stays 1 until the first group is stored: it makes that group open applInfo and helpInfo
  // with the application name and help, and it is passed to allocApplicationSpace.
  short init = 1;
  int groups = 0;
  bool duplicateApplication = false;
  int status = 0;
  // The loop ends normally on the first field that is not a group; each error sets status and
  // breaks out.
  while (status == 0) {
    if (in.code() != DCH_attrGroup) {
      QTR1_TRACE_IF(QTR1_FLOW,
                    "Note: DCH_attrGroup missing, could indicate no more attrGroups. attrGroups processed <%d> dataType <%d>",
                    groups, in.code());
      break;
    }
    // Counted before the group is read, so with a maximum of 10 the eleventh group field fails the
    // registration.
    if (++groups > getMaxAttrGroupPerAppl()) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: Maximum of %d attribute groups per application exceeded. Application <%s> failed to register",
                    getMaxAttrGroupPerAppl(), applName.c_str());
      status = -1;
      break;
    }
    std::string group = in.text();
    in.next();
    // The length is checked on the name as received, before upper-casing and substitution.
    if (group.size() > DCH_GROUPNAME_MAX) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: attrGroup length %d > %d", static_cast<int>(group.size()), DCH_GROUPNAME_MAX);
      status = -1;
      break;
    }
    std::vector<char> gbuf(group.begin(), group.end());
    gbuf.push_back('\0');
    YQZ0_ConvertStringToUpper(gbuf.data(), 0);
    YQZ0_SubValidNameCharacter(gbuf.data());
    group = gbuf.data();
    QTR1_TRACE_IF(QTR1_FLOW, "    attrGroup: <%s>", group.c_str());
    // insert reports false for a name already in the set, which fails the registration with
    // DCH_STATUS_DUPLICATE_GROUP.
    if (!groupsSeen.insert(group).second) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: application<%s> attrGroup<%s> appears more than once in <%s> ",
                    applName.c_str(), group.c_str(), applInfo.c_str());
      status = DCH_STATUS_DUPLICATE_GROUP;
      break;
    }
    if (in.code() != DCH_helpText) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_helpText missing, dataType: %d", in.code());
      status = -1;
      break;
    }
    const std::string groupHelp = helpText(in.text(), "No attribute group Help Defined");
    in.next();

    // The five group fields must follow in this fixed order, each with its own error text.
    struct Need {
      uint16_t code;
      const char* missing;
    };
    const Need needs[] = {{DCH_attributesType, "Error: DCH_attributesType missing, dataType: %d"},
                          {DCH_TTL, "Error: DCH_TTL missing, dataType: %d"},
                          {DCH_dpType, "Error: DCH_dpType missing, dataType: %d"},
                          {DCH_clearValues, "Error: DCH_clearValues missing, dataType: %d"},
                          {DCH_attrRegister, "Error: DCH_attrRegister missing, dataType: %d"}};
    std::string values[5];
    for (int i = 0; i < 5 && status == 0; ++i) {
      // TTL must be exactly four bytes, read as a 32-bit integer; the other fields need at least
      // one byte.
      const bool sized = needs[i].code == DCH_TTL ? in.length() == 4 : in.length() > 0;
      if (in.code() != needs[i].code || !sized) {
        QTR1_TRACE_IF(QTR1_ERROR, needs[i].missing, in.code());
        status = -1;
        break;
      }
      values[i] = in.text();
      in.next();
    }
    if (status != 0) break;
    // Only the first byte of attributesType and clearValues is used, and dpType is cut to four
    // characters.
    const char groupType = values[0][0];
    const int32_t TTL = YQZ0_FieldInt32(values[1].data());
    const std::string dpType = values[2].substr(0, 4);
    const char clearValues = values[3][0];
    const std::string& attrRegister = values[4];

    // A negative rc fails the registration; rc 1 means the space already existed and registration
    // goes on.
    const int rc = _buckets->allocApplicationSpace(applName.c_str(), group.c_str(), groupType, TTL,
                                                   attrRegister.c_str(), init, clearValues, _connectedSockFD);
    if (rc < 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating application space. applName: <%s> attrGroup: <%s>",
                    applName.c_str(), group.c_str());
      status = -1;
      break;
    }
    if (rc == 1) {
      duplicateApplication = true;
      // Duplicates of QAGENT are not traced; for others the warning goes at detail level when
      // product item 0 is present, else at error level.
      if (applName != "QAGENT") {
        const unsigned bits = YQZ0_QueryProductSpec(0) ? QTR1_DETAIL : QTR1_ERROR;
        QTR1_TRACE_IF(bits, "Warning: Duplicate application space. applName: <%s> attrGroup: <%s>", applName.c_str(),
                      group.c_str());
      }
    }

    // The group's attribute list: the first three fields of each definition
    // as received.
    std::string list;
    // attrRegister is a ';'-separated list of comma-separated definitions; each keeps the text
    // before its third comma, followed by ':'. Example: "a,b,c,d;x,y;p,q,r" gives "a,b,c:p,q,r:",
    // since "x,y" has fewer than three fields and "p,q,r" has no third comma and is kept whole.
    size_t at = 0;
    while (at < attrRegister.size() && status == 0) {
      size_t end = attrRegister.find(';', at);
      if (end == std::string::npos) end = attrRegister.size();
      const std::string def = attrRegister.substr(at, end - at);
      // When no ';' is left, end is the string size and at passes it, which ends the loop.
      at = end + 1;
      // Empty pieces from ";;" or a trailing ';' are skipped.
      if (def.empty()) continue;
      // One definition over kDefinitionMax (4095) characters fails the whole registration.
      if (def.size() > kDefinitionMax) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: %d > %d", static_cast<int>(def.size()), kDefinitionMax);
        status = -1;
        break;
      }
      const size_t c1 = def.find(',');
      const size_t c2 = c1 == std::string::npos ? c1 : def.find(',', c1 + 1);
      if (c2 == std::string::npos) continue;  // fewer than three fields
      const size_t c3 = def.find(',', c2 + 1);
      list += def.substr(0, c3 == std::string::npos ? def.size() : c3) + ":";
    }
    if (status != 0) break;

    char piece[128];
    // applInfo example: application SAMPLE with group CPU of type 'A', TTL 60, dpType "SAMP", then
    // group DISK, gives "SAMPLE,CPU,A,60,SAMP:DISK,A,60,SAMP:", closed by ';' after the loop.
    if (init == 1) {
      applInfo += applName + "," + group + ",";
    } else {
      applInfo += group + ",";
    }
    snprintf(piece, sizeof piece, "%c,%ld,", groupType, static_cast<long>(TTL));
    applInfo += piece + dpType + ":";
    // attrInfo holds one "GROUP,list;" entry per group, e.g. "CPU,a,b,c:;".
    attrInfo += group + "," + list + ";";
    std::string attributeHelp;
    // The attribute help is read from the registry for the group allocated above, so this call
    // must follow allocApplicationSpace.
    if (_buckets->getAttributeHelp(applName.c_str(), group.c_str(), &attributeHelp) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: getAttributeHelp<%s/%s> failed.", applName.c_str(), group.c_str());
      status = -1;
      break;
    }
    // The application help and a comma open only the first group's entry; each group then adds its
    // name, its help and the attribute help.
    helpInfo += (init == 1 ? applHelp + "," : std::string()) + group + "," + groupHelp + "," + attributeHelp;
    init = 0;
  }
  // Each text gets its closing ';' only here, after the last group.
  if (status == 0) {
    applInfo += ";";
    helpInfo += ";";
    QTR1_TRACE_IF(QTR1_DETAIL, "applInfoBuffer<%s>", applInfo.c_str());
    QTR1_TRACE_IF(QTR1_DETAIL, "attrInfoBuffer<%s>", attrInfo.c_str());
    QTR1_TRACE_IF(QTR1_DETAIL, "helpInfoBuffer<%s>", helpInfo.c_str());
    status = _buckets->setApplInfo(applName.c_str(), applInfo.c_str(), attrInfo.c_str(), helpInfo.c_str());
  }
  if (duplicateApplication) status = 1;
  if (status == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Application <%s> successfully registered", applName.c_str());
    if (QF_Debug() == 1) _buckets->printList();
  }
  QTR1_RETURN(status);
}

// Removes the application's space by its upper-cased, unsubstituted name and returns
// freeApplicationSpace's status, tracing positive values as warnings.
int DCHserver::dp_unregister(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_unregister");
  FieldReader in(message, messageLength);
  std::string applName;
  if (!takeApplName(&qtr1_entry, in, false, &applName)) QTR1_RETURN(-1);
  QTR1_TRACE_IF(QTR1_FLOW, "Deleting ApplSpaceEntry<%s>", applName.c_str());
  const int status = _buckets->freeApplicationSpace(applName.c_str());
  if (status > 0) QTR1_TRACE_IF(QTR1_ERROR, "Warning: errorCode<%d> Delete ApplSpaceEntry<%s>", status, applName.c_str());
  // Clearing the cached waiter makes the next dp_data search the waiting list rather than reuse a
  // match made before the removal.
  _lastWaiter = nullptr;
  QTR1_RETURN(status);
}

namespace {

// Whether the trailing part of a source name is a dotted decimal address.
bool isAddress(const std::string& text) { return YQZ0_IsThisAddressString(text.c_str()) == 3; }

// A name field upper-cased in place; false when upper-casing failed.
bool upperName(std::string* name) {
  // Same copy into a NUL-terminated buffer as takeApplName, since the upper-casing helper works on
  // a writable C string.
  std::vector<char> buf(name->begin(), name->end());
  buf.push_back('\0');
  if (!YQZ0_ConvertStringToUpper(buf.data(), 0)) return false;
  *name = buf.data();
  return true;
}

// Attribute types dp_data accepts values for; any other type, or an attribute that is not found,
// fails the row with DCH_STATUS_UNKNOWN_ATTR.
const char kAcceptedTypes[] = "ACDGIKLNORSTUZ";

// The node type whose "DPLOG" group drives action reporting besides
// "QAGENT": product-specification item 2 upper-cased, only when items 0 and
// 14 are both present; empty otherwise.
std::string actionNodeType(QTR1_Entry* entry, unsigned mask) {
  // Unless both items are present there is no node type, and only QAGENT's DPLOG group drives
  // action reporting.
  if (!YQZ0_QueryProductSpec(0) || !YQZ0_QueryProductSpec(14)) return "";
  const char* item = YQZ0_QueryProductSpec(2);
  // Cut to 20 characters; a missing item gives an empty string, which means no node type.
  std::string type = std::string(item ? item : "").substr(0, 20);
  // The failure is traced only when the caller's mask enables error tracing.
  if (!upperName(&type)) {
    if (mask & QTR1_ERROR) QTR1_Printf(entry, "Error: YQZ0_ConvertStringToUpper failed for <%s>", type.c_str());
    return "";
  }
  return type;
}

bool isActionGroup(const std::string& appl, const std::string& group, const std::string& nodeType) {
  // Example: with node type "ABC", QAGENT/DPLOG and ABC/DPLOG qualify while ABC/OTHER does not;
  // with an empty node type only QAGENT qualifies.
  return group == "DPLOG" && (appl == "QAGENT" || (!nodeType.empty() && appl == nodeType));
}

}  // namespace

// Expects applName and attrGroup, then optional sourceName, hostAddr and hostInfo fields. Finds or
// creates the group's attribute list for the normalised source, puts its handle in *handleOut and
// marks it online, then answers waiting clients and may start action reporting. Returns 0, -1,
// DCH_STATUS_APPL_NOT_REGISTERED, DCH_STATUS_GROUP_NOT_REGISTERED or DCH_STATUS_MISSING.
int DCHserver::dp_online(int messageLength, char* message, const char* defaultSource, uint32_t* handleOut) {
  QTR1_FUNCTION("DCHserver::dp_online");
  // Cleared first, so every failure leaves the caller a handle of 0.
  if (handleOut) *handleOut = 0;
  FieldReader in(message, messageLength);
  int status = 0;
  std::string applName, attrGroup;
  // A bad application name only sets status, so the group field is still read and checked first;
  // the held status is returned after the group's length check.
  if (in.code() != DCH_applName) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_applName missing, dataType: %d", in.code());
    status = -1;
  } else {
    applName = in.text();
    in.next();
    // The trace prints at most 64 characters of the rejected name.
    if (applName.size() < 3 || applName.size() > DCH_APPLNAME_MAX) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid length %d for applName <%.*s>", static_cast<int>(applName.size()),
                    64, applName.c_str());
      status = -1;
    } else if (!upperName(&applName)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertStringToUpper failed for <%s>", applName.c_str());
      status = -1;
    }
  }
  if (in.code() != DCH_attrGroup) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_attrGroup missing, dataType: %d", in.code());
    QTR1_RETURN(-1);
  }
  attrGroup = in.text();
  in.next();
  if (attrGroup.size() > DCH_GROUPNAME_MAX) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: length %d attrGroup <%.*s> is greater than maximum length %d",
                  static_cast<int>(attrGroup.size()), 64, attrGroup.c_str(), DCH_GROUPNAME_MAX);
    QTR1_RETURN(-1);
  }
  if (status != 0) QTR1_RETURN(status);
  if (!upperName(&attrGroup)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertStringToUpper failed for <%s>", attrGroup.c_str());
    QTR1_RETURN(-1);
  }

  // Source name, normalised: domain cut off (addresses kept), instance
  // prefix, at most 32 characters keeping the right end.
  std::string source, hostAddr, hostInfo;
  bool haveHostAddr = false, haveHostInfo = false;
  if (in.code() == DCH_sourceName) {
    source = in.text();
    in.next();
    QTR1_TRACE_IF(QTR1_FLOW, "Passed SourceName[%-*.*s]", static_cast<int>(source.size()),
                  static_cast<int>(source.size()), source.c_str());
    // When product item 33 is present it is the instance name, prepended with '_' to a source that
    // does not already start with it.
    const char* instanceText = YQZ0_QueryProductSpec(33);
    const std::string instance = instanceText ? instanceText : "";
    const bool prefixed = !instance.empty() && source.compare(0, instance.size(), instance) == 0;
    const size_t dot = source.find('.');
    if (dot != std::string::npos) {
      const std::string tested = prefixed ? (source.size() > instance.size() + 1 ? source.substr(instance.size() + 1)
                                                                                 : std::string())
                                          : source;
      if (!isAddress(tested)) {
        // The source is cut at its first dot.
        source.resize(dot);
        QTR1_TRACE_IF(QTR1_FLOW, "Domain name removed. SourceName[%-*.*s]", static_cast<int>(source.size()),
                      static_cast<int>(source.size()), source.c_str());
      } else {
        QTR1_TRACE_IF(QTR1_FLOW, "Note: SourceName <%s> contains a dotted decimal address", source.c_str());
      }
    }
    keepSourceRight(&qtr1_entry, qtr1_mask, &source);
    if (!instance.empty() && !prefixed) {
      QTR1_TRACE_IF(QTR1_FLOW, "Prepending instance name <%s> to source name <%s>", instance.c_str(), source.c_str());
      source = instance + "_" + source;
      keepSourceRight(&qtr1_entry, qtr1_mask, &source);
    }
  } else {
    // The default source is used as given, only cut to DCH_SOURCENAME_MAX; a null default gives an
    // empty name.
    source = std::string(defaultSource ? defaultSource : "").substr(0, DCH_SOURCENAME_MAX);
    QTR1_TRACE_IF(QTR1_FLOW, "DCH_sourceName missing, dataType: %d. Using default sourceName [%s]", in.code(),
                  source.c_str());
  }
  // Host address and host information, each optional.
  if (in.code() == DCH_hostAddr) {
    // Cut to 256 characters; an empty address counts as absent and gets the default built below.
    hostAddr = in.text().substr(0, 256);
    haveHostAddr = !hostAddr.empty();
    if (!haveHostAddr) QTR1_TRACE_IF(QTR1_FLOW, "Received empty DCH_hostAddr, supplying default");
    in.next();
  } else if (in.code() == 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "DCH_hostAddr missing, supplying default");
  } else if (in.code() != DCH_hostInfo) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_hostAddr missing, dataType: %d", in.code());
    in.next();
  }
  if (!haveHostAddr) {
    // The computer name buffer is 16 bytes and is forced to end in a NUL whatever the helper
    // wrote.
    char computer[16] = {};
    const bool haveComputer = YQZ0_GetLocalComputerName(computer) != 0;
    computer[15] = '\0';
    if (_ipcClientName[0] == '\0') {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: missing _ipcClientName and _ipcClientAddr, unable to set hostAddr value");
    } else if (!haveComputer) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: missing local computer name, unable to set hostAddr value");
    } else {
      // Port 10000 is used when the stored client address is too short to hold a sockaddr_in.
      int port = 10000;
      if (_ipcClientAddrLen >= static_cast<int32_t>(sizeof(sockaddr_in))) {
        sockaddr_in sin{};
        memcpy(&sin, _ipcClientAddr, sizeof sin);
        port = ntohs(sin.sin_port);
        QTR1_TRACE_IF(QTR1_FLOW, "Using local clientName [%s] clientAddrPort [%d] computerName [%s] as hostAddr value",
                      _ipcClientName, port, computer);
      }
      char text[300];
      // Example: client name "node1", port 1918 and computer "PC01" give
      // "ip:#node1[1918]<NM>PC01</NM>"; the client name is capped at 200 characters.
      snprintf(text, sizeof text, "ip:#%.200s[%d]<NM>%s</NM>", _ipcClientName, port, computer);
      hostAddr = text;
    }
  }
  if (in.code() == DCH_hostInfo) {
    // Cut to 16 characters and used as received, without the '~' delimiter the local value gets.
    hostInfo = in.text().substr(0, 16);
    haveHostInfo = true;
    in.next();
  } else if (in.code() != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_hostInfo missing, dataType: %d", in.code());
  }
  // The local host information is used only when the field was absent and the message ended; a
  // stray field in its place leaves hostInfo empty.
  if (!haveHostInfo && in.code() == 0) {
    char info[17] = {};
    if (YQZ0_GetLocalHostInfo(info) == 0) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: failed to obtain local host information, unable to set HOSTINFO value for sourceName <%s>",
                    source.c_str());
    } else {
      info[16] = '\0';
      hostInfo = info;
      // A '~' is appended when the value is under 16 characters, so "Linux" becomes "Linux~",
      // while a 16-character value stays as it is.
      if (hostInfo.size() < 16) hostInfo += "~";
      else QTR1_TRACE_IF(QTR1_ERROR, "Note: unable to append ~ delimiter to HOSTINFO value <%s>", hostInfo.c_str());
    }
  }

  // The group of this source.
  const char* appl = applName.c_str();
  const char* group = attrGroup.c_str();
  const char* src = source.c_str();
  // A list already existing for this source is freed when the group also has a list whose source
  // is the application name itself, so a new one is set up below; otherwise the existing list is
  // reused.
  attrInfoList* found = _buckets->searchAttrInfoList(appl, group, src);
  if (found) {
    attrInfoList* placeholder = _buckets->searchAttrInfoList(appl, group, appl);
    if (placeholder && placeholder != found) {
      QTR1_TRACE_IF(QTR1_FLOW, "Warning: found identical attrInfoList<@%p> and deleting it.", static_cast<void*>(found));
      found->getOwner()->freeAttrInfoList(found);
      found = nullptr;
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "Warning: attrInfoList<@%p> with applName<%s> attrGroup<%s> srcName<%s> already existed.",
                    static_cast<void*>(found), appl, group, src);
    }
  }
  if (!found) {
    // When setSourceName reports the group not registered, the group's registered settings are
    // fetched and a new list is allocated for this source with DP_STATUS_REGISTERED.
    const int rc = _buckets->setSourceName(appl, group, src);
    if (rc == DCH_STATUS_APPL_NOT_REGISTERED) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: <%d> Could not find applName<%s> attrGroup<%s> srcName<%s>", rc, appl, group,
                    src);
      status = DCH_STATUS_APPL_NOT_REGISTERED;
    } else if (rc == DCH_STATUS_GROUP_NOT_REGISTERED) {
      char type = 0, clear = 0;
      int32_t TTL = 0;
      int connectedDP = 0;
      char* attrRegister = nullptr;
      applSpaceEntry* e = _buckets->searchApplNameAttrGroup(appl, group, &type, &TTL, &attrRegister, &clear, &connectedDP);
      if (!e) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: <%d> Could not find applName<%s> with attrGroup<%s>", rc, appl, group);
        status = DCH_STATUS_GROUP_NOT_REGISTERED;
      } else {
        const uint32_t h = e->allocateAttrInfoList(group, src, type, TTL, attrRegister ? attrRegister : "", clear,
                                                   connectedDP, DP_STATUS_REGISTERED);
        if (h == 0) {
          QTR1_TRACE_IF(QTR1_ERROR, "Error: allocateAttrInfoList failed.");
          status = -1;
        } else {
          QTR1_TRACE_IF(QTR1_FLOW, "allocateAttrInfoList returned handle %u", h);
        }
      }
      // The attribute register text handed back by searchApplNameAttrGroup is freed here with
      // delete[].
      delete[] attrRegister;
    }
  }
  uint32_t handle = 0;
  if (status == 0) {
    // The handle is looked up by names on every path, including after allocateAttrInfoList
    // returned one, so all paths end the same way.
    handle = _buckets->getHandle(appl, group, src);
    if (handle == 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: no handle for applName<%s> attrGroup<%s> srcName<%s>", appl, group, src);
      status = DCH_STATUS_MISSING;
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "Got handle %u", handle);
      if (handleOut) *handleOut = handle;
    }
  }

  // Tell the clients waiting for this application or for provider status.
  if (status == 0 && _buckets->markOnline(handle, _connectedSockFD) == 0) {
    for (DCwaitingListEntry* w = _waitList->nextEntry(true); w; w = _waitList->nextEntry(false)) {
      if (w->markForDelete) continue;
      const uint16_t type = static_cast<uint16_t>(w->waiterType);
      const bool forThis = strcmp(w->applName, appl) == 0;
      // Attribute-info and application-help waiters for this application are answered once and
      // removed.
      if (type == DCH_dc_getAttrInfo && forThis) {
        QTR1_TRACE_IF(QTR1_FLOW, "Found a waiting DCH_dc_getAttrInfo:");
        dc_getApplAttributes(0, nullptr, appl, w->clientAddr, w->clientAddrLen, w->connectedSockFD);
        _waitList->removeEntry1(w);
      } else if (type == DCH_dc_getAppl && (forThis || w->applName[0] == '\0')) {
        QTR1_TRACE_IF(QTR1_FLOW, "Found a waiting DCH_dc_getAppl:");
        // A waiter for every application leaves once all have their texts.
        const int sent = dc_getApplications(0, nullptr, forThis ? appl : nullptr, w->clientAddr, w->clientAddrLen,
                                            w->connectedSockFD);
        if (forThis || sent == 0) _waitList->removeEntry1(w);
      } else if (type == DCH_dc_getApplHelp && forThis) {
        QTR1_TRACE_IF(QTR1_FLOW, "Found a waiting DCH_dc_getApplHelp:");
        dc_getApplHelp(0, nullptr, appl, w->clientAddr, w->clientAddrLen, w->connectedSockFD);
        _waitList->removeEntry1(w);
      } else if (type == DCH_dc_waitForDPStatus) {
        QTR1_TRACE_IF(QTR1_FLOW, "Calling dc_waitForDPStatus for [%s][%s][%s][%s][%s]", appl, group, src,
                      hostAddr.c_str(), hostInfo.c_str());
        dc_waitForDPStatus(0, nullptr, appl, group, src, hostAddr.c_str(), hostInfo.c_str(),
                           static_cast<int16_t>(DCH_dp_online), w->clientAddr, w->clientAddrLen, w->connectedSockFD);
      }
    }
    _waitList->endWalk();
  }
  // Action reporting follows the hub's own "DPLOG" group.
  const std::string nodeType = actionNodeType(&qtr1_entry, qtr1_mask);
  // Starts only while action reporting is off. _actionDataStarted is set once and is not cleared
  // by dp_offline, so doActionData runs only on the first successful online.
  if (status == 0 && isActionGroup(applName, attrGroup, nodeType) && _actionOnline == 0) {
    if (_actionList->doActionOnline() != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: doActionOnline failed.");
      status = -1;
    } else {
      if (_actionDataStarted == 0) {
        if (_actionList->doActionData() != 0) {
          QTR1_TRACE_IF(QTR1_ERROR, "Error: doActionData failed.");
          status = -1;
        } else {
          _actionDataStarted = 1;
        }
      }
      _actionOnline = 1;
    }
  }
  QTR1_RETURN(status);
}

// Expects a handle, an optional control field (0x11 when absent), then pairs of attrName and
// attrValue. Applies the values to the handle's group and then answers the data client waiting for
// that group, or keeps the row for a later one. Returns 0, -1, DCH_STATUS_UNKNOWN_ATTR or
// DCH_STATUS_ROWS_KEPT_FULL.
int DCHserver::dp_data(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_data");
  FieldReader in(message, messageLength);
  int32_t handleValue = 0;
  if (in.code() != DCH_handle || !in.int32(&handleValue)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_handle missing, dataType: %d", in.code());
    QTR1_RETURN(-1);
  }
  const uint32_t handle = static_cast<uint32_t>(handleValue);
  in.next();
  int16_t controlField = 0x11;
  if (in.code() == DCH_controlField && in.int16(&controlField)) {
    QTR1_TRACE_IF(QTR1_FLOW, "controlField: <%02x>", static_cast<uint16_t>(controlField));
    in.next();
  } else {
    controlField = 0x11;
    QTR1_TRACE_IF(QTR1_FLOW, "DCH_controlField missing. Using default of %02x, dataType: %d", controlField, in.code());
  }
  // The group is looked up once; an unknown handle fails as the reset of
  // an unknown handle does.
  attrInfoList* group = _buckets->findByHandle(handle);
  int status = 0;
  // With no group the value loop never runs and the -1 is returned before any waiter is touched.
  if (!group) status = -1;
  // A keyed group keeps rows only while no client waits (a new waiter takes
  // them all at once), so a full store means nobody took them yet: the row
  // is refused before it changes the group's values.
  else if (group->keepsRows() && group->keptRecords().size() >= static_cast<size_t>(_keptRowsLimit)) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: applName <%s> attrGroup <%s> source <%s> already keeps %d rows for a data client that "
                  "does not wait yet; row refused with status %d.",
                  group->getOwner()->getApplName(), group->getAttrGroup(), group->getSourceName(), _keptRowsLimit,
                  DCH_STATUS_ROWS_KEPT_FULL);
    QTR1_RETURN(DCH_STATUS_ROWS_KEPT_FULL);
  } else if (group->getClearValues() == 'Y') group->resetValues();

  // Counts attribute names, including one whose value field is missing.
  int names = 0;
  char attrName[DCH_ATTRNAME_MAX + 1];
  while (status == 0) {
    if (in.code() != DCH_attrName) {
      QTR1_TRACE_IF(QTR1_FLOW, "No more attrNames to process.");
      break;
    }
    ++names;
    // Longer names are cut to DCH_ATTRNAME_MAX so the copy fits attrName with its terminator.
    const size_t nameLength = std::min<size_t>(static_cast<size_t>(in.length()), DCH_ATTRNAME_MAX);
    memcpy(attrName, in.value(), nameLength);
    attrName[nameLength] = '\0';
    in.next();
    QTR1_TRACE_IF(QTR1_FLOW, "Processing attrName: <%s>", attrName);
    // Found once for its type and its value.
    attrInfoEntry* attribute = group->findAttr(attrName);
    const char type = attribute ? attribute->getType() : '?';
    // The '\0' test is needed because strchr also finds the string's own terminator, which would
    // otherwise let a type of 0 pass.
    if (type == '\0' || !strchr(kAcceptedTypes, type)) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: attrType <%c> attrName <%s> controlField <%02x> handle %u not part of registered attributes.",
                    type ? type : '?', attrName, static_cast<uint16_t>(controlField), handle);
      status = DCH_STATUS_UNKNOWN_ATTR;
      break;
    }
    // A name without a value ends the row; since the name was counted, the empty-row handling
    // below is skipped.
    if (in.code() != DCH_attrValue) {
      QTR1_TRACE_IF(QTR1_FLOW, "No more attrValues.");
      break;
    }
    // Every value in the row is set with the same control field.
    group->setEntryValue(attribute, controlField, in.value(), in.length());
    in.next();
  }
  // A row without names is valid only with control 0x10, which resets the values and calls
  // setAttrValue with 0xFF and no data; any other control fails with -1.
  if (status == 0 && names == 0) {
    if (controlField == 0x10) {
      group->resetValues();
      group->setAttrValue(nullptr, static_cast<short>(0xFF), nullptr, 0);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Invalid dp_data request, cntlField<%02x>", static_cast<uint16_t>(controlField));
      status = -1;
    }
  }
  if (status != 0) QTR1_RETURN(status);

  // Answer the data client waiting for this group.
  if ((qtr1_mask & QTR1_FLOW) && QF_Debug() == 1) _buckets->printList();
  const char* applName = group->getOwner()->getApplName();
  const char* attrGroup = group->getAttrGroup();
  QTR1_TRACE_IF(QTR1_FLOW, "Searching for waiterType <%x> applName <%s> attrGroup <%s>", DCH_dc_waitOnData,
                applName, attrGroup);
  // A waiter matches when it waits on data for this group's application and group names.
  auto matches = [&](const DCwaitingListEntry* w) {
    return static_cast<uint16_t>(w->waiterType) == DCH_dc_waitOnData && strcmp(applName, w->applName) == 0 &&
           strcmp(attrGroup, w->attrGroup) == 0;
  };
  if (_lastWaiter) {
    QTR1_TRACE_IF(QTR1_FLOW, "Comparing against waiterType <%x> applName <%s> attrGroup <%s>",
                  static_cast<uint16_t>(_lastWaiter->waiterType), _lastWaiter->applName, _lastWaiter->attrGroup);
  }
  // The cached waiter from the previous answer is tried first and answered without a walk of the
  // list.
  if (_lastWaiter && matches(_lastWaiter)) {
    QTR1_TRACE_IF(QTR1_FLOW, "Reusing last DCH_dc_waitOnData object @%p", static_cast<void*>(_lastWaiter));
    dc_waitOnData(0, nullptr, handle, _lastWaiter->clientAddr, _lastWaiter->clientAddrLen,
                  _lastWaiter->connectedSockFD);
    QTR1_RETURN(0);
  }
  bool answered = false;
  int loopCtr = 0;
  // loopCtr counts the position reached in the list, used below to decide whether to move the
  // match forward.
  for (DCwaitingListEntry* w = _waitList->nextEntry(true); w; w = _waitList->nextEntry(false)) {
    ++loopCtr;
    if (!matches(w)) continue;
    QTR1_TRACE_IF(QTR1_FLOW, "Found a matching DCH_dc_waitOnData object @%p", static_cast<void*>(w));
    QTR1_TRACE_IF(QTR1_FLOW, "Found matching node @%p in DCwaitingList, loopCtr: %d", static_cast<void*>(w), loopCtr);
    dc_waitOnData(0, nullptr, handle, w->clientAddr, w->clientAddrLen, w->connectedSockFD);
    // The match becomes the cached waiter for the next row.
    _lastWaiter = w;
    // A match found deeper than the list's threshold is moved to the head, e.g. a match at
    // position 8 with threshold 5, so it is found sooner next time.
    if (loopCtr > _waitList->getSetHeadOfListThreshold()) _waitList->setHeadOfList(w);
    answered = true;
    break;
  }
  _waitList->endWalk();
  if (answered) QTR1_RETURN(0);

  // No client waits (the agent's data thread for a new application is not
  // up yet): the group keeps the row for the next client that waits.
  if (!group->keepsRows()) {
    group->setUnsentValues(true);
    QTR1_RETURN(0);
  }
  char* buffer = _valuesBuf;
  // With no values buffer the length is -1 and the row is not kept.
  const int length = _valuesBuf ? group->getAttrValues(&buffer, getMaxValuesBufSize(), group->getSourceName()) : -1;
  if (length < 1) {
    // As for a waiter: a record that cannot be built is not sent.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: getData for handle %u returned %d", handle, length);
    QTR1_RETURN(0);
  }
  // Kept records count against _keptRowsLimit, checked at the start of the next dp_data for this
  // group.
  group->keptRecords().emplace_back(_valuesBuf, static_cast<size_t>(length));
  QTR1_TRACE_IF(QTR1_FLOW, "No DCH_dc_waitOnData waiter; record %d kept for applName <%s> attrGroup <%s> source <%s>",
                static_cast<int>(group->keptRecords().size()), applName, attrGroup, group->getSourceName());
  QTR1_RETURN(0);
}

// Takes the source of a handle offline: resolves its application, group and source names, marks it
// offline, tells provider-status waiters, drops action waiters for the source, and stops action
// reporting when the action group has no source left online. Returns -1 when the handle is missing
// or cannot be resolved, otherwise 0.
int DCHserver::dp_offline(int messageLength, char* message) {
  QTR1_FUNCTION("DCHserver::dp_offline");
  FieldReader in(message, messageLength);
  QTR1_TRACE_IF(QTR1_FLOW, "Get handle.");
  int32_t handleValue = 0;
  if (in.code() != DCH_handle || !in.int32(&handleValue)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DCH_handle missing, dataType: %d", in.code());
    QTR1_RETURN(-1);
  }
  const uint32_t handle = static_cast<uint32_t>(handleValue);
  QTR1_TRACE_IF(QTR1_FLOW, "Got handle %u", handle);
  // Copies: each look-up reuses the registry's result buffer.
  const char* text = _buckets->getApplName(handle);
  if (!text) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not resolve applName from handle=%u", handle);
    QTR1_RETURN(-1);
  }
  const std::string applName = text;
  if (!(text = _buckets->getAttrGroup(handle))) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not resolve attrGroup from handle=%u", handle);
    QTR1_RETURN(-1);
  }
  const std::string attrGroup = text;
  if (!(text = _buckets->getSourceName(handle))) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not resolve sourceName from handle=%u", handle);
    QTR1_RETURN(-1);
  }
  const std::string source = text;
  if (QF_Debug() == 1) _waitList->printList(_ipcType);

  QTR1_TRACE_IF(QTR1_FLOW, "Setting _lastWaiter @%p equal to NULL", static_cast<void*>(_lastWaiter));
  // Dropping the cached data waiter makes the next dp_data search the waiting list afresh.
  _lastWaiter = nullptr;
  if (_buckets->markOffline(handle) == 0) {
    // Status waiters get the IPC client name as the host address and an empty host information.
    const std::string hostAddr = _ipcClientName;
    // Status waiters stay listed; action waiters for this source are removed unless their
    // actionType is 1 or 5.
    for (DCwaitingListEntry* w = _waitList->nextEntry(true); w; w = _waitList->nextEntry(false)) {
      const uint16_t type = static_cast<uint16_t>(w->waiterType);
      QTR1_TRACE_IF(QTR1_FLOW, "Comparing - waiterType[%x]", type);
      if (type == DCH_dc_waitForDPStatus) {
        dc_waitForDPStatus(0, nullptr, applName.c_str(), attrGroup.c_str(), source.c_str(), hostAddr.c_str(), "",
                           static_cast<int16_t>(DCH_dp_offline), w->clientAddr, w->clientAddrLen, w->connectedSockFD);
      } else if (type == DCH_dp_waitForAction && w->actionType != 1 && w->actionType != 5 && source == w->sourceName) {
        QTR1_TRACE_IF(QTR1_FLOW, "Found a matching dp_waitForAction. Removing waiter @%p...", static_cast<void*>(w));
        if (_waitList->removeEntry1(w) != 0)
          QTR1_TRACE_IF(QTR1_ERROR, "Error: could not remove @%p from waitingList", static_cast<void*>(w));
      }
    }
    _waitList->endWalk();
  }
  // Action reporting stops with the last source of the "DPLOG" group.
  const std::string nodeType = actionNodeType(&qtr1_entry, qtr1_mask);
  if (isActionGroup(applName, attrGroup, nodeType)) {
    // Counted after the source was marked offline above.
    const int online = _buckets->numberOnline(applName.c_str(), attrGroup.c_str());
    QTR1_TRACE_IF(QTR1_FLOW, "%d sources online for YQZ/DPLOG", online);
    // _actionOnline is cleared even when doActionOffline fails, so the next online of the group
    // starts action reporting again.
    if (online == 0) {
      if (_actionList->doActionOffline() != 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: doActionOffline failed.");
      _actionOnline = 0;
    }
  }
  QTR1_RETURN(0);
}
