// The entry through which the SOAP parser hands a meta method (QY_EMail,
// QY_Email, QY_Export, QY_Redirect, QY_Execute) to its meta request.
#pragma once

#include <cstdint>

#include "WSQL_HttpRequest.h"
#include "WSQL_Hub.h"
#include "YSZ_XML.h"

// Runs the meta request that `methods` (a type bit of the METHOD_META group)
// names for `hub`, with the parsed `document` (its cursor on the method
// element). The request's status. Until the meta requests exist here it
// records a server error and returns 5.
int WSQL_StartMetaRequest(WSQL_HttpRequest* request, WSQL_Hub* hub, YSZ_XML* document, uint32_t methods);
