// Request and reply over a socket of the call's own.
#include "hub_exchange.h"

#include "client_settings.h"
#include "hub_socket.h"
#include "qtr1.h"

QTR1_UNIT("vuvi", "06.10");

namespace vuvi {
namespace {

bool sendOn(HubSocket& socket, const ClientSettings& settings, const RequestBuilder& request) {
  QTR1_FUNCTION("vuvi::sendRequest");
  if (!request.ok()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: request %#x does not fit into %d bytes",
                  request.requestType(), static_cast<int>(kMaxRequestBytes));
    return false;
  }
  if (!settings.valid) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: no hub address for request %#x", request.requestType());
    return false;
  }
  if (!socket.ok()) return false;
  // Passing false keeps HubSocket::send from hex-dumping this request type at all, whatever its
  // text holds; every other type is left to the socket's own secret check before a dump.
  const bool dump = request.requestType() != 0x2080;  // take-action texts stay out
  return socket.send(settings.hub, request.data(), request.size(), dump);
}

}  // namespace

// The settings are read once per call, so a changed hub address or reply time-out applies from the
// next call on. A fresh socket per call means only a reply sent to this call's own port can end
// the wait, and the socket closes on return.
Exchange exchange(const RequestBuilder& request, std::vector<char>* reply) {
  QTR1_FUNCTION("vuvi::exchange");
  ClientSettings settings = currentSettings();
  HubSocket socket;
  if (!sendOn(socket, settings, request)) return Exchange::kFailed;
  // A cancel descriptor of -1 leaves the reply time-out as the only way to end the wait.
  // kCancelled and kError both fall to kFailed below.
  switch (socket.receive(settings.hub, settings.replyTimeoutMs, -1, reply)) {
    case HubSocket::Wait::kMessage:
      return Exchange::kReply;
    case HubSocket::Wait::kTimeout:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: no reply from the hub to request %#x within %d ms",
                    request.requestType(), settings.replyTimeoutMs);
      return Exchange::kTimeout;
    default:
      return Exchange::kFailed;
  }
}

// The socket closes when this returns, so anything the hub sent back to its port is never read.
bool sendOnly(const RequestBuilder& request) {
  ClientSettings settings = currentSettings();
  HubSocket socket;
  return sendOn(socket, settings, request);
}

}  // namespace vuvi
