// The request and session-drop call-backs of the ywe1 sample server.
#include "ywe1_service.h"

#include <cstdlib>

#include "qtr1.h"

QTR1_UNIT("ywe1", "01.00");

namespace {
constexpr uint32_t kEchoPiece = 512;
}  // namespace

int default_service(YWE1_Request* request) {
  YWE1_RequestInfo info;
  // A failed query is treated as an unmarked request.
  if (YWE1_QueryRequest(request, &info) == 0 && info.marked != 0)
    return YWE1_Response(request, YWE1_STATUS_NOT_IMPLEMENTED, 0, nullptr);
  int rc = YWE1_Response(request, 0, 0, nullptr);
  if (rc != 0) return rc;

  uint32_t type = 0;
  uint32_t length = 0;
  // A request is treated as having no body when opening its entity fails or its length is 0, and
  // it gets the page.
  if (YWE1_OpenEntity(request, &type, &length) != 0 || length == 0) {
    rc = YWE1_CreateEntity(request, YWE1_ENTITY_HTML, 0);
    if (rc != 0) return rc;
    // The session's data is the counter allocated below. A new session starts at 0, so its next
    // request shows "Request number is 0" and raises the counter to 1.
    uint32_t* counter = static_cast<uint32_t*>(YWE1_SessionData(request));
    if (counter != nullptr) {
      rc = YWE1_Printf(request, "<h2>Session Information</h2><p>Request number is %u</p>", *counter);
      ++*counter;
    } else {
      counter = static_cast<uint32_t*>(calloc(1, sizeof *counter));
      if (counter != nullptr) {
        unsigned long id = YWE1_NewSession(request, counter);
        // An id of 0 is taken as failure and the counter is freed here; the page still prints the
        // id, 0.
        if (id == 0) free(counter);
        rc = YWE1_Printf(request, "<h2>Session Information</h2><p>New session created: %lX</p>", id);
      } else {
        rc = YWE1_Printf(request, "<h2>Session Information</h2><p>No memory for session</p>");
      }
    }
    rc = YWE1_Printf(request,
                     "<HTML><HEAD><TITLE>Haldor Zestro Monitoring HTTP Server</TITLE></HEAD>"
                     "<BODY><H1>YWE1 Sample Server</H1><UL>");
    // Headers are walked through desc.next until it is null or a query fails.
    for (const YWE1_Header* h = YWE1_RequestHeaders(request); h != nullptr;) {
      YWE1_HeaderDesc desc;
      if (YWE1_QueryHeader(sizeof desc, &desc, h) != 0) break;
      rc = YWE1_Printf(request, "<LI>%.*s: %.*s", static_cast<int>(desc.nameLength), desc.name,
                       static_cast<int>(desc.valueLength), desc.value);
      h = desc.next;
    }
    rc = YWE1_Printf(request, "</UL><P>HTTP request was received OK.</BODY></HTML>");
    return rc;
  }

  // The echo reuses the inbound body's type and length. It copies 512-byte pieces until Get
  // returns nonzero or Put fails, and the result is the last Put's status.
  rc = YWE1_CreateEntity(request, static_cast<int>(type), length);
  if (rc != 0) return rc;
  char piece[kEchoPiece];
  for (;;) {
    uint32_t n = sizeof piece;
    if (YWE1_Get(request, piece, &n) != 0) break;
    rc = YWE1_Put(request, piece, n);
    if (rc != 0) break;
  }
  return rc;
}

void drop_session(void* counter) {
  QTR1_FUNCTION("drop_session");
  QTR1_TRACE_IF(QTR1_FLOW, "drop-session, %p\n", counter);
  // The counter came from calloc in default_service; free of a null pointer does nothing.
  free(counter);
}

