// The call-backs of the ywe1 sample server, apart from its main so that
// tests can run them in process.
#pragma once

#include "ywe1.h"

// Answers a request without a body with a page about it and its session (a
// session is created for a request that has none), and a request with a
// body with the same body, type and length. A request the library marks
// (a method it does not serve) is answered YWE1_STATUS_NOT_IMPLEMENTED.
int default_service(YWE1_Request* request);

// Traces "drop-session, <counter>" at flow level and frees the counter.
void drop_session(void* counter);
