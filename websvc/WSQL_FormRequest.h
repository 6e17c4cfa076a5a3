// Form requests: a GET whose query string begins with "action". Engine
// actions (start, insert, delete, update, events) run through the request
// engine and answer the REQUEST document; login, addhub and delhub are
// handled here. Handlers keep no state between requests.
#pragma once

#include "WSQL_HttpRequest.h"
#include "WSQL_Hub.h"

int WSQL_ParseRequest(WSQL_HttpRequest* request, WSQL_Hub* hub);
// Engine actions. The pairs `userid` and `password` log on as a SOAP method
// call does; without them a validating hub refuses the request (401).
int WSQL_StartRequest(WSQL_HttpRequest* request, WSQL_Hub* hub);
int WSQL_ZHX_Login(WSQL_HttpRequest* request, WSQL_Hub* hub);
// Both need the `userid` and `password` of an update-class user.
int WSQL_AddHub(WSQL_HttpRequest* request, WSQL_Hub* hub);
int WSQL_DelHub(WSQL_HttpRequest* request, WSQL_Hub* hub);
