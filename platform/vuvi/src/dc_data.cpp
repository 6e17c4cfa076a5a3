// Data clients: waits for the provider data records of one attribute group
// (request 0x2060).
#include <cstring>

#include "client_registry.h"
#include "client_settings.h"
#include "hub_message.h"
#include "qtr1.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("vuvi", "06.10");

namespace vuvi {
namespace {

// Builds request 0x2060 with the client's names and `status`: 1 at start, 0 to withdraw. The
// request goes from the client's own socket to the hub, and no reply is read here. Returns false
// when the request could not be built, the hub address is invalid or the send fails.
bool sendDataRequest(DataClient& client, int32_t status) {
  RequestBuilder request(DCH_dc_waitOnData);
  request.addText(DCH_applName, client.applName.c_str());
  request.addText(DCH_attrGroup, client.attrGroup.c_str());
  request.addInt32(DCH_status, status);
  ClientSettings settings = currentSettings();
  return request.ok() && settings.valid &&
         client.socket.send(settings.hub, request.data(), request.size());
}

// Turns the caller's pointer-shaped value back into the table identifier; the value is never
// dereferenced.
uintptr_t idOf(DCdataClient* client) { return reinterpret_cast<uintptr_t>(client); }

}  // namespace

HandleTable<DataClient>& dataClients() {
  static HandleTable<DataClient> table;
  return table;
}

void withdrawDataClient(DataClient& client) { sendDataRequest(client, 0); }

}  // namespace vuvi

using namespace vuvi;

DCdataClient* dc_waitOnDataInitialize(const char* applName, const char* attrGroup) {
  QTR1_FUNCTION("dc_waitOnDataInitialize");
  size_t applLen = applName != nullptr ? strlen(applName) : 0;
  size_t groupLen = attrGroup != nullptr ? strlen(attrGroup) : 0;
  // The application name must have 3 to 20 characters and the group 1 to 32. A null name counts as
  // length 0 and is refused.
  if (applLen < 3 || applLen > 20 || groupLen < 1 || groupLen > 32) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid applName <%s> or attrGroup <%s>",
                  applName != nullptr ? applName : "(null)",
                  attrGroup != nullptr ? attrGroup : "(null)");
    QTR1_RETURN(static_cast<DCdataClient*>(nullptr));
  }
  auto client = std::make_shared<DataClient>();
  client->applName = applName;
  client->attrGroup = attrGroup;
  // The client enters the table only after its registration was sent, so a failed start leaves
  // nothing to destroy.
  if (!client->ok() || !sendDataRequest(*client, 1)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_waitOnData request for <%s/%s> could not be sent.",
                  applName, attrGroup);
    QTR1_RETURN(static_cast<DCdataClient*>(nullptr));
  }
  // The identifier is disguised as a pointer for the callers' form; it is
  // never an address.
  DCdataClient* id = reinterpret_cast<DCdataClient*>(dataClients().add(client));
  QTR1_TRACE_IF(QTR1_FLOW, "Data client @%p for <%s/%s> on socket %d", static_cast<void*>(id),
                applName, attrGroup, client->socket.fd());
  QTR1_RETURN(id);
}

int dc_waitOnData(DCdataClient* id, char* buffer, int size) {
  QTR1_FUNCTION("dc_waitOnData");
  // The client is looked up on every call: an unknown or destroyed identifier returns 1. The
  // shared_ptr keeps the client alive through this wait even if another thread destroys it
  // meanwhile.
  std::shared_ptr<DataClient> client = dataClients().find(idOf(id));
  if (!client || buffer == nullptr || size < 4) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_waitOnData with unknown client @%p or no buffer",
                  static_cast<void*>(id));
    QTR1_RETURN(1);
  }
  // A second thread waiting on the same client blocks here until the first wait has returned.
  std::lock_guard<std::mutex> lock(client->waitMutex);
  // Kept per thread so that its capacity is reused from record to record.
  static thread_local std::vector<char> record;
  ClientSettings settings = currentSettings();
  // Waits with no time-out (-1) until a message arrives, the wake pipe fires (cancel or destroy)
  // or an error occurs. A wake returns -1; any other failure returns 1.
  switch (client->socket.receive(settings.hub, -1, client->wake.readFd(), &record)) {
    case HubSocket::Wait::kMessage:
      break;
    case HubSocket::Wait::kCancelled:
      QTR1_TRACE_IF(QTR1_FLOW, "Wait of data client @%p for <%s/%s> cancelled",
                    static_cast<void*>(id), client->applName.c_str(), client->attrGroup.c_str());
      QTR1_RETURN(-1);
    default:
      QTR1_RETURN(1);
  }
  // A record larger than the caller's buffer is not cut: the call returns 1 and the record is not
  // delivered.
  if (record.size() > static_cast<size_t>(size)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: record of %d bytes for <%s/%s> exceeds buffer of %d bytes",
                  static_cast<int>(record.size()), client->applName.c_str(),
                  client->attrGroup.c_str(), size);
    QTR1_RETURN(1);
  }
  // Copies exactly the record's bytes, with no zero after them; the return value carries no
  // length.
  memcpy(buffer, record.data(), record.size());
  QTR1_RETURN(0);
}

int dc_waitOnDataCancel(DCdataClient* id) {
  QTR1_FUNCTION("dc_waitOnDataCancel");
  std::shared_ptr<DataClient> client = dataClients().find(idOf(id));
  if (!client) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_waitOnDataCancel with unknown client @%p",
                  static_cast<void*>(id));
    QTR1_RETURN(1);
  }
  // Only wakes the wait; the client stays in the table and stays registered with the hub.
  client->wake.wake();
  QTR1_RETURN(0);
}

int dc_waitOnDataDestroy(DCdataClient* id) {
  QTR1_FUNCTION("dc_waitOnDataDestroy");
  // Taking the client out of the table first keeps new calls from finding it. The wake then ends a
  // wait already running, whose own reference keeps the object alive until it returns. Last,
  // status 0 is sent to the hub.
  std::shared_ptr<DataClient> client = dataClients().remove(idOf(id));
  if (!client) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_waitOnDataDestroy with unknown client @%p",
                  static_cast<void*>(id));
    QTR1_RETURN(1);
  }
  client->wake.wake();
  withdrawDataClient(*client);
  QTR1_RETURN(0);
}
