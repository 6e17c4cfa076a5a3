// HTTP entity library, client side and status texts: activities (one HTTP
// request and its response each) made by a client on libcurl.
//
// A client keeps the cookies its activities receive and sends them back on
// its later activities. It uses only the proxy set through
// YWE1_ClientOptions, never the environment's proxy settings. An activity's
// response is read whole by YWE1_RequestActivity and then handed out by
// YWE1_OpenEntity and YWE1_Get. A transfer gives up after 30 seconds
// without a connection or 60 seconds without a byte.
//
// Threads: a client may serve activities on several threads at once; one
// activity is used by one thread at a time.
#pragma once

#include <cstdint>

#include "ywe1.h"

struct YWE1_ClientRecord;
typedef YWE1_ClientRecord YWE1_Client;
struct YWE1_ActivityRecord;
typedef YWE1_ActivityRecord YWE1_Activity;

enum : uint32_t {
  YWE1_ERR_CONNECT = 0x1C4C8040,   // the connection was refused or failed
  YWE1_ERR_RESOLVE = 0x1C4C8041,   // the host (or proxy) name does not resolve
  YWE1_ERR_TIMEOUT = 0x1C4C8042,   // no connection or no data in time
  YWE1_ERR_URL = 0x1C4C8043,       // not an http:// or https:// URL
  YWE1_ERR_TLS = 0x1C4C8044,       // TLS handshake or certificate refused
  YWE1_ERR_TRANSFER = 0x1C4C8045,  // any other transfer failure
  // A response with HTTP status 400 to 599: YWE1_HTTP_ERROR + the status.
  YWE1_HTTP_ERROR = 0x1C4C9000,
};

// Client kind of YWE1_NewClient, option code and methods.
enum : int {
  YWE1_CLIENT_HTTP = 2,
  YWE1_OPTION_PROXY = 400,
  YWE1_METHOD_GET = 0,
  YWE1_METHOD_HEAD = 1,
};

enum : uint32_t { YWE1_PROXY_MAX = 254 };

// Option block of YWE1_OPTION_PROXY: `length` characters of `proxy`
// ("host:port" or a proxy URL; empty: no proxy), terminated.
struct YWE1_ProxyOptions {
  uint32_t length;
  char proxy[YWE1_PROXY_MAX + 1];
};

struct YWE1_StatusDesc {
  uint32_t status;
  uint32_t length;   // of `text`
  const char* text;  // terminated, static
  uint32_t httpStatus;  // the HTTP status it stands for, 0 when none
  uint32_t reserved;
};

// Only YWE1_CLIENT_HTTP clients exist; *client gets a new one.
int YWE1_NewClient(YWE1_Client** client, int kind, int flags, int reserved);
// Frees a client whose activities are deleted.
int YWE1_DeleteClient(YWE1_Client* client);
// Option YWE1_OPTION_PROXY of `client`, or with a null client the default
// that new clients start with (empty until set): `out` (may be null) gets
// the current value, then `in` (may be null) replaces it. A proxy text
// longer than YWE1_PROXY_MAX fails with YWE1_ERR_ARGUMENT and changes nothing.
int YWE1_ClientOptions(YWE1_Client* client, int code, const YWE1_ProxyOptions* in,
                       YWE1_ProxyOptions* out);

// A new activity for `urlLength` bytes of `url` with YWE1_METHOD_GET or
// YWE1_METHOD_HEAD. Nothing is sent yet. A URL that does not begin with
// "http://" or "https://" fails with YWE1_ERR_URL.
int YWE1_NewActivity(YWE1_Client* client, YWE1_Activity** activity, const char* url,
                     uint32_t urlLength, int method, int flags, int reserved);
// Sends the request and reads the response. *headers (may be null) gets the
// first response header (null when none), valid until the activity is
// deleted. 0; YWE1_HTTP_ERROR + status for a 4xx or 5xx answer (its headers
// and entity can still be read); or a transfer failure above.
int YWE1_RequestActivity(YWE1_Activity* activity, const YWE1_Header** headers);
// The response entity's type (YWE1_ENTITY_*, 0 for a type without a code)
// and length (the Content-Length, else the bytes received).
int YWE1_OpenEntity(YWE1_Activity* activity, uint32_t* type, uint32_t* length);
// Up to *length bytes of the response body (*length out: the count): 0 while
// bytes came, YWE1_END_OF_ENTITY (count 0) at the end.
int YWE1_Get(YWE1_Activity* activity, void* buffer, uint32_t* length);
int YWE1_DeleteActivity(YWE1_Activity* activity);

// The text of a status this library gives; YWE1_ERR_ARGUMENT (and a null
// text) for a status it does not know.
int YWE1_QueryStatus(uint32_t size, YWE1_StatusDesc* desc, uint32_t status);
