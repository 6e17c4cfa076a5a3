/*
 * Maps the meta method's type bit to its request class, runs that request's whole processRequest
 * pipeline and deletes it, so each meta request lives only for this call. An unknown bit records a
 * server error and gives 5; a failed allocation records no-memory and gives 7.
 */
#include "WSQL_MetaDispatch.h"

#include <new>

#include "WSQL_ExportRequest.h"
#include "WSQL_MetaRequest.h"
#include "WSQL_SoapRequest.h"
#include "qtr1.h"

QTR1_UNIT("websvc", "07.143");

int WSQL_StartMetaRequest(WSQL_HttpRequest* request, WSQL_Hub* hub, YSZ_XML* document,
                          uint32_t methods) {
  QTR1_FUNCTION("WSQL_StartMetaRequest");
  WSQL_MetaRequest* meta = nullptr;
  // Each case matches one exact value, so a `methods` with two bits set falls to the default
  // branch.
  switch (methods) {
    case METHOD_QY_EXECUTE:
      meta = new (std::nothrow) WSQL_ExecuteRequest(hub, request, document);
      break;
    case METHOD_QY_REDIRECT:
      meta = new (std::nothrow) WSQL_RouteRequest(hub, request, document);
      break;
    case METHOD_QY_EXPORT:
      meta = new (std::nothrow) WSQL_ExportRequest(hub, request, document);
      break;
    case METHOD_QY_EMAIL:
      meta = new (std::nothrow) WSQL_EMailRequest(hub, request, document);
      break;
    default:
      request->setRequestError(WSQL_SERVER_ERROR, "Internal error processing sub-request", nullptr, 5);
      QTR1_RETURN(5);
  }
  if (meta == nullptr) {
    request->setNoMemory();
    QTR1_RETURN(7);
  }
  int status = meta->processRequest();
  delete meta;
  QTR1_RETURN(status);
}
