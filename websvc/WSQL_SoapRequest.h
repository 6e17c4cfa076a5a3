// The SOAP request path: a posted SOAP document naming one QY_ method
// becomes a WSQL_RequestParms record, is checked, completed with the
// method's defaults and run through the request engine (or handed to a meta
// request).
//
// Every text the parser stores in the record points into the parsed
// document or into the caller's scratch buffer of WSQL_SCRATCH_SIZE bytes;
// both outlive the request's processing. The parser keeps no state between
// requests: one call per request, on the listener thread that received it.
#pragma once

#include <cstdint>

#include "WSQL_HttpRequest.h"
#include "WSQL_Hub.h"
#include "WSQL_Request.h"
#include "YSZ_XML.h"

// Method type bits and action bits of WSQL_RequestParms::methods.
enum : uint32_t {
  METHOD_UPDATE = 0x1u,
  METHOD_DELETE = 0x2u,
  METHOD_INSERT = 0x4u,
  METHOD_START = 0x8u,
  METHOD_EVENTS = 0x10u,
  METHOD_QY_EXECUTE = 0x10000u,
  METHOD_QY_REDIRECT = 0x20000u,
  METHOD_QY_EXPORT = 0x40000u,
  METHOD_QY_EMAIL = 0x80000u,
  METHOD_QY_LOGIN = 0x100000u,
  METHOD_QY_THRESHOLDS = 0x200000u,
  METHOD_QY_DEACTIVATE = 0x400000u,
  METHOD_QY_ACTIVATE = 0x800000u,
  METHOD_QY_ACTION = METHOD_ACTION_GIVEN,
  METHOD_QY_SQL = 0x4000000u,
  METHOD_QY_RESURFACE = 0x10000000u,
  METHOD_QY_RESET = 0x20000000u,
  METHOD_QY_ACKNOWLEDGE = 0x40000000u,
  METHOD_QY_ALERT = 0x80000000u,
  // Groups.
  METHOD_META = 0xF0000u,
  METHOD_STATUS = 0xF0000000u,
  METHOD_ACTIVATION = 0xC00000u,
  METHOD_VALID = 0xFFEF0000u,  // any type bit but QY_Login's
};

// WSQL_RequestParms::elements: one bit per SOAP element seen.
enum : uint32_t {
  ELEMENT_USERID = 0x1u,
  ELEMENT_PASSWORD = 0x2u,
  ELEMENT_TIMESTAMP = 0x8u,
  ELEMENT_ROW = 0x10u,
  ELEMENT_DATA = 0x20u,
  ELEMENT_RESULTS = 0x40u,
  ELEMENT_TYPE = 0x80u,
  ELEMENT_ITEM = 0x100u,
  ELEMENT_SEVERITY = 0x200u,
  ELEMENT_CATEGORY = 0x400u,
  ELEMENT_TARGET = 0x1000u,
  ELEMENT_SOURCE = 0x4000u,
  ELEMENT_NAME = 0x8000u,
  ELEMENT_THRESHOLDDEFAULT = 0x20000u,
  ELEMENT_THRESHOLDVALUE = 0x40000u,
  ELEMENT_THRESHOLDNAME = 0x80000u,
  ELEMENT_KEYVALUE = 0x200000u,
  ELEMENT_KEYNAME = 0x400000u,
  ELEMENT_OVERRIDES = 0x800000u,
};

enum : int { WSQL_SCRATCH_SIZE = 4096, WSQL_MAX_PARMA = 10, WSQL_MAX_FILTERS = 20, WSQL_MAX_DATA = 10,
             WSQL_MAX_COLUMNS = 200 };

// Entry for a POST: reads the entity, runs it and writes the SOAP answer
// (the rows in the success envelope, or the first recorded error as a
// fault). The status of the request, 0 on success.
int WSQL_ParsePostRequest(WSQL_HttpRequest* request, WSQL_Hub* hub);

// Checks and dispatches one SOAP request: `text` of `length` bytes is the
// posted entity, `parms` a zeroed record, `action` receives the action
// text. Writes no answer.
int WSQL_StartSoapRequest(WSQL_HttpRequest* request, WSQL_Hub* hub, const char* text, int length,
                          WSQL_RequestParms* parms, const char** action);

// Parses `text` (none: `document` is already built and its cursor decides
// where the walk starts) into `document` and fills `parms` and `action`.
// 0; 1 for a malformed element, a parse error or a refused value; 8 for an
// exception. Errors the client caused are recorded on `request`.
int WSQL_ParseSoapRequest(WSQL_HttpRequest* request, WSQL_Hub* hub, const char* text, int length,
                          WSQL_RequestParms* parms, const char** action, YSZ_XML* document);

// Completes a status, activation, write-to-operator or thresholds request
// with the hub table, columns and command texts its method implies. New
// texts go to `buffer` of `length` bytes (cleared first). `methods` is the
// record's methods masked with METHOD_VALID. 0, 400 (client error
// recorded), 7 (no room), 8 (exception) or another processing status.
int WSQL_SetupMethodDefaults(WSQL_HttpRequest* request, WSQL_Hub* hub, WSQL_RequestParms* parms, char* buffer,
                             int length, uint32_t methods);

// Prepares a QY_Get: the all-nodes setting when no action or target was
// given, and the catalog check of its columns and filters. 0, 400, 7 or 8.
int WSQL_SetupGetMethod(WSQL_HttpRequest* request, WSQL_RequestParms* parms);
