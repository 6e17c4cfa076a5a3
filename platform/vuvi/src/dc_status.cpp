// Provider status waits (request 0x2070).
#include <cstring>
#include <string>

#include "client_registry.h"
#include "client_settings.h"
#include "hub_message.h"
#include "qtr1.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("vuvi", "06.10");

namespace vuvi {
namespace {

// Sends request 0x2070 from the wait's own socket: status 1 registers for status events, 0
// withdraws. Returns false when the hub address is invalid, the request is bad or the send fails.
bool sendStatusRequest(StatusWait& wait, int32_t status) {
  RequestBuilder request(DCH_dc_waitForDPStatus);
  request.addInt32(DCH_status, status);
  ClientSettings settings = currentSettings();
  return request.ok() && settings.valid &&
         wait.socket.send(settings.hub, request.data(), request.size());
}

// A text field as the C text it becomes: up to its first zero byte, so that
// a zero inside a value cannot cut the event text short of its fields.
std::string fieldText(const Field& f) {
  // A field the message does not hold (code 0) gives an empty text.
  if (f.code == 0) return std::string();
  return std::string(f.value, strnlen(f.value, static_cast<size_t>(f.length)));
}

// The event as "appl,group,source,hostAddr,hostInfo,requestType"; false for
// a message that is not an event.
bool eventText(const std::vector<char>& message, std::string* text) {
  FieldReader reader(message.data(), message.size());
  std::string appl = fieldText(reader.expect(DCH_applName));
  std::string group = fieldText(reader.expect(DCH_attrGroup));
  std::string source = fieldText(reader.expect(DCH_sourceName));
  std::string hostAddr = fieldText(reader.expect(DCH_hostAddr));
  Field infoField = reader.expect(DCH_hostInfo);
  std::string hostInfo = fieldText(infoField);
  Field type = reader.expect(DCH_requestType);
  // A message counts as an event only when it has an application name or a request type.
  if (appl.empty() && type.code == 0) return false;
  // A missing or empty host info becomes the text NULL. For example, "APP", "G", "S", "10", no
  // info and type 2 give "APP,G,S,10,NULL,2".
  if (infoField.code == 0 || hostInfo.empty()) hostInfo = "NULL";
  *text = appl + "," + group + "," + source + "," + hostAddr + "," + hostInfo + ",";
  // Without a request type, the text ends in the comma. The type is read as unsigned, so 0xFFFF
  // gives 65535, not -1.
  if (type.code != 0) *text += std::to_string(static_cast<uint16_t>(fieldInt16(type)));
  return true;
}

}  // namespace

HandleTable<StatusWait>& statusWaits() {
  static HandleTable<StatusWait> table;
  return table;
}

void withdrawStatusWait(StatusWait& wait) { sendStatusRequest(wait, 0); }

}  // namespace vuvi

using namespace vuvi;

// Returns handle 0 on failure. Table identifiers start at 1, so a valid handle is never 0.
DCstatusHandle dc_waitForDPStatusInitialize() {
  QTR1_FUNCTION("dc_waitForDPStatusInitialize");
  auto wait = std::make_shared<StatusWait>();
  if (!wait->ok()) QTR1_RETURN(DCstatusHandle(0));
  if (!sendStatusRequest(*wait, 1)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_waitForDPStatus request could not be sent.");
    QTR1_RETURN(DCstatusHandle(0));
  }
  DCstatusHandle handle = statusWaits().add(wait);
  QTR1_TRACE_IF(QTR1_FLOW, "Status wait %lu on socket %d", handle, wait->socket.fd());
  QTR1_RETURN(handle);
}

char* dc_waitForDPStatus(DCstatusHandle handle) {
  QTR1_FUNCTION("dc_waitForDPStatus");
  std::shared_ptr<StatusWait> wait = statusWaits().find(handle);
  if (!wait) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unknown status wait handle %lu", handle);
    QTR1_RETURN(static_cast<char*>(nullptr));
  }
  // Only one wait runs per handle; other threads block here.
  std::lock_guard<std::mutex> lock(wait->waitMutex);
  std::vector<char> message;
  // Messages that are not events are skipped. One call therefore returns one event, or null when
  // the wait is woken or fails.
  for (;;) {
    ClientSettings settings = currentSettings();
    HubSocket::Wait got = wait->socket.receive(settings.hub, -1, wait->wake.readFd(), &message);
    if (got != HubSocket::Wait::kMessage) break;
    std::string text;
    if (!eventText(message, &text)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: dropped a message of %d bytes that is no status event",
                    static_cast<int>(message.size()));
      continue;
    }
    // The text outlives the handle: a thread's buffer, not the handle's.
    static thread_local std::string t_text;
    t_text = text;
    QTR1_TRACE_IF(QTR1_FLOW, "DP status <%s>", t_text.c_str());
    QTR1_RETURN(&t_text[0]);
  }
  QTR1_RETURN(static_cast<char*>(nullptr));
}
