/*
 * Dispatches form GET requests by their "action" value to one handler, and each handler answers on
 * the request itself. WSQL_ParseRequest splits the query pairs once, and every handler then reads
 * them in place. Parameters, filters and parma settings keep pointers into that split text, and
 * some values are cut further at ';'. Engine actions fill a zeroed WSQL_RequestParms, log on with
 * the caller's userid and password or under the hub's validation mode, and drive a WSQL_Request
 * through InitReq, Start and WriteResponse. The login and hub-list handlers log on through a
 * DS_SQLRequest and, on success, serve the file the path info names.
 */
#include "WSQL_FormRequest.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "DS_SQLRequest.h"
#include "OGX_Utilities.h"
#include "WSQL_FileService.h"
#include "WSQL_Request.h"
#include "WSQL_Server.h"
#include "qtr1.h"
#include "textUtils.h"

QTR1_UNIT("websvc", "06.10");

namespace {

// The error page built by writeErrorPage shows each of these codes less 0x7C4C8000.
const int kStatusBadRequest = 0x7C4C8016;
const int kStatusUnauthorized = 0x7C4C8017;
const int kStatusFailed = 0x7C4C8019;
const int kRefused = 401;

const char kFailedMessage[] = "Unable to start request.";
// After a failed engine start, a fault string equal to this text turns the error page's HTTP
// status into kStatusUnauthorized.
const char kLogonFailedFault[] = "ZHX logon validation failed.";

// The value of the first pair whose name equals `name` without regard to
// case, or null.
const char* field(WSQL_HttpRequest* request, const char* name) {
  // Names are matched with OGX_CaseCompare here, unlike the request's lookup, which uses strcmp,
  // so "UserID" is found by field but not by lookup.
  WSQL_QueryPair* pairs = request->getQueryPairs();
  for (int i = 0; i < request->getQueryCount(); ++i)
    if (OGX_CaseCompare(pairs[i].name, name) == 0) return pairs[i].value;
  return nullptr;
}

// Copies a logon text into its 16-character field: false when it is longer.
bool logonField(char* to, const char* from) {
  size_t n = strlen(from);
  if (n > WSQL_LOGON_FIELD) return false;
  // A text of exactly the field's length fills it with no terminating zero; a shorter one is
  // zero-padded by this memset.
  memset(to, 0, WSQL_LOGON_FIELD);
  memcpy(to, from, n);
  return true;
}

// The client address up to its ":" (at most 16 characters).
void clientHost(WSQL_HttpRequest* request, char* to) {
  const char* client = request->getClient();
  const char* colon = client != nullptr ? strchr(client, ':') : nullptr;
  if (colon == nullptr) return;
  size_t n = static_cast<size_t>(colon - client);
  memcpy(to, client, n < 16 ? n : 16);
}

void writeLoginFailure(WSQL_HttpRequest* request) {
  // 6 is the HTML media code (the one WSQL_MediaType gives for .htm); the page sends the browser
  // back to login.htm after two seconds.
  request->writeHeaders(kStatusUnauthorized, 6, 0, 0, nullptr);
  request->appendText(
      "<HTML><HEAD><META HTTP-EQUIV='Refresh' CONTENT='2; URL=login.htm'></META><TITLE>Error</TITLE></HEAD>"
      "<BODY><H1>Error 401</H1> <P>Invalid user ID or password.</P></BODY></HTML>");
  request->flush();
}

// Logs `userid` and `password` on to the hub on a path of their own: the
// login status, or 401 when a text is too long for its field.
int logOn(WSQL_HttpRequest* request, WSQL_Hub* hub, const char* userid, const char* password) {
  DS_SQLRequest logon(hub, nullptr);
  YHB_Logon* l = logon.getLogon();
  // Both texts are checked before login is called, so an overlong one never reaches the hub.
  if (!logonField(l->userid, userid) || !logonField(l->password, password)) return kRefused;
  clientHost(request, l->clientHost);
  return logon.login(1);
}

// The update-class credentials that addhub and delhub need: 0, or the
// login failure page has been written and 401 is returned.
int requireUpdateUser(WSQL_HttpRequest* request, WSQL_Hub* hub) {
  QTR1_FUNCTION("requireUpdateUser");
  const char* userid = field(request, "userid");
  const char* password = field(request, "password");
  int rc = kRefused;
  // An absent or empty user id is refused without logging on; an empty password still goes to the
  // hub.
  if (userid != nullptr && password != nullptr && *userid != '\0') {
    rc = logOn(request, hub, userid, password);
    char user[WSQL_LOGON_FIELD] = {};
    // A successful logon is not enough: verifyUser must also report the user as WSQL_USER_UPDATE.
    if (rc == 0 && (!logonField(user, userid) || hub->verifyUser(user) != WSQL_USER_UPDATE)) rc = kRefused;
  }
  // Every failure, whatever login returned, writes the same login failure page and returns
  // kRefused.
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: hub list change refused for %.16s: %d", userid != nullptr ? userid : "", rc);
    writeLoginFailure(request);
    QTR1_RETURN(kRefused);
  }
  QTR1_RETURN(0);
}

bool addParma(WSQL_RequestParms* parms, const char* name, const char* value, const char* path) {
  QTR1_FUNCTION("addParma");
  // The eleventh setting, whether it came from targets, name or parma, fails the whole request.
  if (parms->parmaCount >= 10) {
    QTR1_TRACE_IF(QTR1_ERROR, "Request %s has too many parma settings.", path);
    return false;
  }
  // Name and value are stored as pointers, not copies, so the query text must outlive `parms`.
  parms->parma[parms->parmaCount].name = name;
  parms->parma[parms->parmaCount].value = value;
  ++parms->parmaCount;
  return true;
}

// Fills `parms` from the query pairs: 0, or 1 at the first bad parameter.
int readParameters(WSQL_HttpRequest* request, WSQL_RequestParms* parms) {
  QTR1_FUNCTION("readParameters");
  const char* path = request->getPathInfo();
  WSQL_QueryPair* pairs = request->getQueryPairs();
  for (int i = 0; i < request->getQueryCount(); ++i) {
    const char* n = pairs[i].name;
    char* v = pairs[i].value;
    bool ok = true;
    // Unknown names and "type" are ignored. A repeated single-valued name such as table or sql
    // keeps its last value.
    if (OGX_CaseCompare(n, "table") == 0) {
      parms->name = v;
    } else if (OGX_CaseCompare(n, "type") == 0) {
    } else if (OGX_CaseCompare(n, "results") == 0) {
      // Only "parse", in any case, turns result parsing on.
      parms->parseResults = strcasecmp(v, "parse") == 0 ? 1 : 0;
    } else if (OGX_CaseCompare(n, "intv") == 0) {
      // A non-numeric intv gives 0 from strtol; no range is checked.
      parms->interval = static_cast<int32_t>(strtol(v, nullptr, 10));
    } else if (OGX_CaseCompare(n, "targets") == 0) {
      ok = addParma(parms, "NODELIST", v, path);
    } else if (OGX_CaseCompare(n, "parma") == 0) {
      // The value is cut in place at its first ';', so "ABC;1;2" becomes name "ABC" and value
      // "1;2".
      char* semi = strchr(v, ';');
      if (semi == nullptr) {
        QTR1_TRACE_IF(QTR1_ERROR, "Request %s has incorrectly formatted parma.", path);
        ok = false;
      } else {
        *semi = '\0';
        ok = addParma(parms, v, semi + 1, path);
      }
    } else if (caseCompareN(n, "filter", 6) == 0 || caseCompareN(n, "afilter", 7) == 0) {
      char* first = strchr(v, ';');
      char* second = first != nullptr ? strchr(first + 1, ';') : nullptr;
      // A filter needs two ';'; "CPU;GT;90" gives column CPU, op GT and value 90. A 21st filter,
      // or a value with fewer than two ';', fails the request.
      if (second == nullptr || parms->filterCount >= 20) {
        QTR1_TRACE_IF(QTR1_ERROR, "Malformed filter: %s", v);
        ok = false;
      } else {
        *first = '\0';
        *second = '\0';
        WSQL_Filter& f = parms->filters[parms->filterCount++];
        f.column = v;
        f.op = first + 1;
        f.value = second + 1;
        f.isAttribute = (n[0] == 'a' || n[0] == 'A') ? 1 : 0;
      }
    } else if (OGX_CaseCompare(n, "name") == 0) {
      ok = addParma(parms, "SITNAME", v, path);
    } else if (OGX_CaseCompare(n, "xsl") == 0) {
      (void)request->addXSLReference(v);
    } else if (OGX_CaseCompare(n, "history") == 0) {
      // Only a value starting with Y or y turns history on; an empty value reads its terminator,
      // so history stays off.
      parms->history = (v[0] == 'Y' || v[0] == 'y') ? 1 : 0;
    } else if (OGX_CaseCompare(n, "column") == 0) {
      // Columns past 200 are dropped without error, unlike parma and filter overflow.
      if (parms->columnCount < 200) parms->columns[parms->columnCount++] = v;
    } else if (OGX_CaseCompare(n, "sql") == 0) {
      parms->sql = v;
    } else if (OGX_CaseCompare(n, "thrunode") == 0) {
      parms->thrunode = v;
    } else if (OGX_CaseCompare(n, "userid") == 0) {
      ok = logonField(parms->userid, v);
      if (!ok) QTR1_TRACE_IF(QTR1_ERROR, "Request %s: user id too long.", path);
    } else if (OGX_CaseCompare(n, "password") == 0) {
      ok = logonField(parms->password, v);
      if (!ok) QTR1_TRACE_IF(QTR1_ERROR, "Request %s: password too long.", path);
    }
    // The first bad pair ends the scan; fields set from earlier pairs stay in parms.
    if (!ok) QTR1_RETURN(1);
  }
  QTR1_RETURN(0);
}

}  // namespace

int WSQL_ParseRequest(WSQL_HttpRequest* request, WSQL_Hub* hub) {
  QTR1_FUNCTION("WSQL_ParseRequest");
  // The dump must come before parsing: parseQueryString cuts the query text in place at each '&'
  // and '=', after which the raw string ends at the first name.
  request->dump();
  request->parseQueryString();
  // The lookup is case-sensitive, so both the name "action" and its value must match exactly.
  const char* action = request->lookup("action");
  struct Entry {
    const char* action;
    int (*handler)(WSQL_HttpRequest*, WSQL_Hub*);
  };
  static const Entry kActions[] = {
      {"start", WSQL_StartRequest}, {"insert", WSQL_StartRequest}, {"delete", WSQL_StartRequest},
      {"update", WSQL_StartRequest}, {"events", WSQL_StartRequest}, {"login", WSQL_ZHX_Login},
      {"addhub", WSQL_AddHub},      {"delhub", WSQL_DelHub},
  };
  if (action != nullptr)
    for (const Entry& e : kActions)
      if (strcmp(action, e.action) == 0) QTR1_RETURN(e.handler(request, hub));
  // An unknown or absent action gets a 400 page and still returns 0.
  request->writeHeaders(kStatusBadRequest, 6, 0, 0, nullptr);
  request->appendText(
      "<HTML><TITLE>Error</TITLE><BODY><H1>Error 400</H1><P>Invalid or missing action in query string.</P></BODY>"
      "</HTML>");
  request->flush();
  QTR1_RETURN(0);
}

int WSQL_StartRequest(WSQL_HttpRequest* request, WSQL_Hub* hub) {
  QTR1_FUNCTION("WSQL_StartRequest");
  WSQL_RequestParms parms;
  // Zeroing leaves every pointer null, every count 0 and the userid, password and clientHost
  // fields empty, which the credential test below relies on.
  memset(&parms, 0, sizeof(parms));
  int status = readParameters(request, &parms);
  if (status == 0 && parms.name == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Must specify a table with request.");
    status = 1;
  }
  int httpStatus = 0;
  if (status == 0) {
    // A user id alone, or a password alone, counts as credentials.
    bool credentials = parms.userid[0] != '\0' || parms.password[0] != '\0';
    if (credentials) {
      // Logged on like a method call: a path with the client's own logon.
      parms.options |= OPT_QY_METHOD;
      clientHost(request, parms.clientHost);
    } else {
      // A value of 0 triggers one probe logon on the shared hub path. Its result is ignored; only
      // the mode it leaves on the hub is read.
      if (hub->getValidate() == 0) {
        // The hub's validation mode is learnt at the first logon.
        DS_SQLRequest probe(hub, nullptr);
        probe.shareHubPath();
        (void)probe.login(0);
      }
      // Under mode 3 an anonymous request is refused with status 401, and the page is sent as
      // kStatusUnauthorized.
      if (hub->getValidate() == 3) {
        QTR1_TRACE_IF(QTR1_ERROR, "Must specify a Userid or Password for ZHX validation.");
        status = kRefused;
        httpStatus = kStatusUnauthorized;
      }
    }
  }
  if (status == 0) {
    auto* engine = new (std::nothrow) WSQL_Request(hub, request);
    if (engine == nullptr) {
      status = 7;
    } else {
      const char* action = request->lookup("action");
      // The raw action is handed to the engine, so insert, delete, update and events reach it by
      // name.
      status = engine->InitReq(&parms, action);
      if (status == 0) status = engine->Start();
      if (status == 0) {
        (void)engine->WriteResponse();
        // A persisted engine outlives this request and is released rather than deleted; any other
        // is finished with Done(0) and freed here.
        if (!engine->isPersisted()) {
          (void)engine->Done(0);
          delete engine;
        } else {
          engine->release();
        }
      } else {
        (void)engine->Done(status);
        delete engine;
        const char* fault = request->getFaultString();
        // Any other failure keeps httpStatus 0 for the error page.
        if (fault != nullptr && strcmp(fault, kLogonFailedFault) == 0) httpStatus = kStatusUnauthorized;
      }
    }
  }
  // Every nonzero status, from parameters, validation, memory or the engine, ends in this one
  // error page.
  if (status != 0) request->writeErrorPage(kStatusFailed, kFailedMessage, status, httpStatus);
  QTR1_RETURN(status);
}

int WSQL_ZHX_Login(WSQL_HttpRequest* request, WSQL_Hub* hub) {
  QTR1_FUNCTION("WSQL_ZHX_Login");
  const char* userid = nullptr;
  const char* password = nullptr;
  WSQL_QueryPair* pairs = request->getQueryPairs();
  for (int i = 0; i < request->getQueryCount(); ++i) {
    const char* n = pairs[i].name;
    // Only action, userid and password may appear. Any other name clears both, so the handler
    // returns 1 without logging on; a repeated name keeps its last value.
    if (OGX_CaseCompare(n, "action") == 0) continue;
    if (OGX_CaseCompare(n, "userid") == 0) {
      userid = pairs[i].value;
    } else if (OGX_CaseCompare(n, "password") == 0) {
      password = pairs[i].value;
    } else {
      userid = password = nullptr;
      break;
    }
  }
  if (userid == nullptr || password == nullptr) QTR1_RETURN(1);
  int rc = logOn(request, hub, userid, password);
  // On success the file the path info names is served; on failure the login failure page is
  // written and the login status is returned.
  if (rc == 0) {
    (void)serveFile(request, hub);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: form login of %.16s failed: %d", userid, rc);
    writeLoginFailure(request);
  }
  QTR1_RETURN(rc);
}

int WSQL_AddHub(WSQL_HttpRequest* request, WSQL_Hub* hub) {
  QTR1_FUNCTION("WSQL_AddHub");
  int rc = requireUpdateUser(request, hub);
  if (rc != 0) QTR1_RETURN(rc);
  const char* name = field(request, "zhxname");
  const char* service = field(request, "servicename");
  const char* alias = field(request, "aliasname");
  const char* port = field(request, "portno");
  // An empty portno counts as absent, so WSQL_Add_New_Hub receives null rather than an empty text.
  if (port != nullptr && *port == '\0') port = nullptr;
  if (name == nullptr || service == nullptr || alias == nullptr) {
    request->writeErrorPage(kStatusFailed, kFailedMessage, 1);
    QTR1_RETURN(1);
  }
  rc = WSQL_Add_New_Hub(name, service, alias, port);
  if (rc != 0) {
    request->writeErrorPage(kStatusFailed, kFailedMessage, rc);
    QTR1_RETURN(rc);
  }
  (void)serveFile(request, hub);
  QTR1_RETURN(0);
}

int WSQL_DelHub(WSQL_HttpRequest* request, WSQL_Hub* hub) {
  QTR1_FUNCTION("WSQL_DelHub");
  int rc = requireUpdateUser(request, hub);
  if (rc != 0) QTR1_RETURN(rc);
  const char* list = field(request, "DelHubList");
  // The list must start with '#' and a digit. For "#" alone, list[1] is the terminator and fails
  // the digit test.
  if (list == nullptr || list[0] != '#' || list[1] < '0' || list[1] > '9') {
    request->writeErrorPage(kStatusFailed, kFailedMessage, 1);
    QTR1_RETURN(1);
  }
  rc = WSQL_Remove_Hubs(list);
  if (rc != 0) {
    request->writeErrorPage(kStatusFailed, kFailedMessage, rc);
    QTR1_RETURN(rc);
  }
  (void)serveFile(request, hub);
  QTR1_RETURN(0);
}
