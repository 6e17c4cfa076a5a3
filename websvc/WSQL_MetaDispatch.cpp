#include "WSQL_MetaDispatch.h"

#include "qtr1.h"

QTR1_UNIT("websvc", "07.143");

int WSQL_StartMetaRequest(WSQL_HttpRequest* request, WSQL_Hub*, YSZ_XML*, uint32_t methods) {
  QTR1_FUNCTION("WSQL_StartMetaRequest");
  QTR1_TRACE_IF(QTR1_ERROR, "Meta request 0x%x is not available", methods);
  if (request != nullptr)
    request->setRequestError(WSQL_SERVER_ERROR, "Meta requests are not available.", nullptr, 5);
  QTR1_RETURN(5);
}
