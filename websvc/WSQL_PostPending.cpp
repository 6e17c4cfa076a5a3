// The POST entry until the SOAP parser is linked in: every post is answered
// with a server fault.
#include "WSQL_Listeners.h"

int WSQL_ParsePostRequest(WSQL_HttpRequest* request, WSQL_Hub*) {
  request->dump();
  (void)request->setRequestError(WSQL_SERVER_ERROR, "SOAP requests are not served.", nullptr, 5);
  (void)request->WriteSoapResponse();
  return 5;
}
