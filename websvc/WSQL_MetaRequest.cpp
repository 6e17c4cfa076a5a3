/*
 * Implements the meta requests as one base pipeline with variants that override single steps. The
 * pipeline logs on when needed, reads the common parameters and writes the prefix. It then runs
 * each request element's sub-request into the HTTP response buffer, appends the suffix, optionally
 * applies a stylesheet and hands the result to processResults. The execute, redirect and e-mail
 * variants change only the steps they need. Sub-requests share the parsed document, whose cursor
 * the lookup helpers save and restore, and the response buffer, whose text is both the reply and
 * the data a variant mails. Every named file passes a name check and an after-open location check
 * before it is read.
 */
#include "WSQL_MetaRequest.h"

#include <strings.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DS_SQLRequest.h"
#include "WSQL_HubList.h"
#include "WSQL_Server.h"
#include "WSQL_SoapRequest.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ysz1.h"
#include "ywh.h"

QTR1_UNIT("websvc", "07.143");

namespace {

// Covers the joined path, not the name alone; e.g. a 250-character folder leaves 9 characters for
// the name.
enum : size_t { kMaxPath = 260 };
// An execute file may execute others; a file that executes itself ends here.
enum : int { kMaxExecuteDepth = 8 };
// Counts the execute files being run on this thread, so the limit applies to one request's nesting
// and never to requests served in parallel.
thread_local int t_executeDepth = 0;

const char kMissingCredentials[] = "Missing Userid or Password for ZHX validation.";
const char kAccessRefused[] = "Hub User Access List Validation Failed.";

}  // namespace

bool WSQL_PlainFileName(const char* name, bool forWriting, std::string* path) {
  // Refuses any name that could leave the folder or name a hidden file. E.g. "a/b.xml", "x..y" and
  // ".profile" are refused, while "report.xsl" passes.
  if (name == nullptr || *name == '\0' || *name == '.' || std::strchr(name, '/') != nullptr ||
      std::strchr(name, '\\') != nullptr || std::strstr(name, "..") != nullptr)
    return false;
  if (forWriting) {
    // The refused names follow YSZ_HUB_FILE. Unset, they are "yszxhubs.xml", "_yszxhubs.xml",
    // "_yszxhubs.xml~" and any name starting "yszxhubs.xml.tmp", all compared without case.
    const char* hubFile = QKV1_GetEnv("YSZ_HUB_FILE");
    if (hubFile == nullptr || *hubFile == '\0') hubFile = "yszxhubs.xml";
    const std::string temp = std::string("_") + hubFile;
    // Nor the temporary of its next version (its name + ".tmp" + six
    // characters), which the rename would put in place as the hub list.
    const std::string next = std::string(hubFile) + ".tmp";
    if (strcasecmp(name, hubFile) == 0 || strcasecmp(name, temp.c_str()) == 0 ||
        strcasecmp(name, (temp + "~").c_str()) == 0 || strncasecmp(name, next.c_str(), next.size()) == 0)
      return false;
  }
  const char* dir = WSQL_GetDirectory();
  // With no folder configured, the name stays relative to the current directory.
  std::string full = dir != nullptr && *dir != '\0' ? std::string(dir) + "/" + name : name;
  if (full.size() > kMaxPath) return false;
  *path = full;
  return true;
}

bool WSQL_OpenedInsideDirectory(int fd) {
  const char* dir = WSQL_GetDirectory();
  char base[PATH_MAX], real[PATH_MAX];
  // The folder is resolved too, so both sides of the prefix test are free of links. A folder that
  // cannot be resolved refuses every file.
  if (realpath(dir != nullptr && *dir != '\0' ? dir : ".", base) == nullptr) return false;
  // The procfs link of the descriptor gives the path of the file actually opened, with links
  // resolved.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink writes no terminator, hence the byte held back and the explicit NUL. A failed or
  // empty read refuses the file.
  ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
  if (n <= 0) return false;
  real[n] = '\0';
  size_t length = strlen(base);
  // The character after the prefix must be "/", so base "/srv/ws" does not admit "/srv/ws2/x". A
  // base of "/" alone already ends in the separator.
  return strncmp(real, base, length) == 0 && (real[length] == '/' || (length == 1 && base[0] == '/'));
}

WSQL_MetaRequest::WSQL_MetaRequest(WSQL_Hub* hub, WSQL_HttpRequest* http, YSZ_XML* document)
    : WSQL_Request(hub, http), document(document), method(nullptr), xslt(new WSQL_XSLT) {
  std::memset(&subParms, 0, sizeof(subParms));
  // When no cursor is set, as for a fragment, the root is the element read.
  method = document != nullptr ? document->getCursor() : nullptr;
  if (method == nullptr && document != nullptr) method = document->getRoot();
}

// prefix, suffix and transformed are released with free; xslt was made with new.
WSQL_MetaRequest::~WSQL_MetaRequest() {
  delete xslt;
  free(transformed);
  free(prefix);
  free(suffix);
}

const char* WSQL_MetaRequest::elementValue(const char* tag, int* length) {
  if (document == nullptr || method == nullptr) return nullptr;
  // getElementValue moves the document's cursor. Saving and restoring it keeps the caller's
  // position for later lookups and sub-requests.
  YSZ_DOMNode* cursor = document->getCursor();
  char* value = nullptr;
  int n = 0;
  int rc = document->getElementValue(tag, &value, &n, nullptr, method);
  document->setCursor(cursor);
  // Any nonzero status reads as a missing element, and `length` is left untouched.
  if (rc != 0) return nullptr;
  if (length != nullptr) *length = n;
  return value;
}

bool WSQL_MetaRequest::hasElement(const char* tag) {
  if (document == nullptr || method == nullptr) return false;
  YSZ_DOMNode* cursor = document->getCursor();
  int rc = document->getElementValue(tag, nullptr, nullptr, nullptr, method);
  document->setCursor(cursor);
  return rc == 0;
}

std::vector<YSZ_DOMNode*> WSQL_MetaRequest::requestElements() {
  // Collects only direct children tagged exactly "request", in order. The walk ends before
  // retrieveData runs any sub-request on the same document.
  std::vector<YSZ_DOMNode*> out;
  if (method == nullptr) return out;
  for (YSZ_DOMNode* c = method->getFirstChild(); c != nullptr; c = method->getNextChild())
    if (std::strcmp(c->getTagname(), "request") == 0) out.push_back(c);
  return out;
}

int WSQL_MetaRequest::readFile(const char* name, char** buffer, int* length) {
  QTR1_FUNCTION("readFile");
  *buffer = nullptr;
  *length = 0;
  std::string path;
  if (!WSQL_PlainFileName(name, false, &path)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Refused file name \"%s\"", name != nullptr ? name : "");
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Opening \"%s\"", path.c_str());
  // The static file server's rule: a regular file whose real path lies in
  // the web-service folder; a link out of it is refused, whatever its
  // target. The check is made on what was opened, so no swap between the
  // check and the open passes; O_NONBLOCK keeps a fifo from holding the open.
  struct stat st;
  FILE* file = nullptr;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    // The flags are read so that, after the checks, only O_NONBLOCK is cleared and reads block as
    // usual.
    const int status = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WSQL_OpenedInsideDirectory(fd) &&
        status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0)
      file = fdopen(fd, "r");
    // A failed check closes the descriptor and sets errno to EACCES, so the trace reports a
    // refusal and not a stale error.
    if (file == nullptr) {
      close(fd);
      errno = EACCES;
    }
  }
  if (file == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to open \"%s\" %s", path.c_str(), std::strerror(errno));
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "File size = %d", static_cast<int>(st.st_size) + 1);
  // One extra byte for the terminator; e.g. a 100-byte file gets a 101-byte buffer.
  char* data = static_cast<char*>(malloc(static_cast<size_t>(st.st_size) + 1));
  if (data == nullptr) {
    std::fclose(file);
    QTR1_RETURN(1);
  }
  size_t n = std::fread(data, 1, static_cast<size_t>(st.st_size), file);
  std::fclose(file);
  // fread may return fewer bytes than fstat reported, so the terminator goes after what was
  // actually read.
  data[n] = '\0';
  QTR1_TRACE_IF(QTR1_DETAIL, "Input:  \"%s\"", data);
  *buffer = data;
  *length = static_cast<int>(strlen(data));
  QTR1_RETURN(0);
}

int WSQL_MetaRequest::authorize() {
  QTR1_FUNCTION("authorize");
  int idLength = 0, pwLength = 0;
  const char* id = elementValue("userid", &idLength);
  const char* pw = elementValue("password", &pwLength);
  if (id == nullptr || pw == nullptr) {
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, kMissingCredentials, nullptr, 401);
    QTR1_RETURN(401);
  }
  char user[WSQL_LOGON_FIELD + 1] = {};
  // Keeps at most WSQL_LOGON_FIELD characters plus a terminator, for the trace, the error detail
  // and verifyUser.
  std::memcpy(user, id, static_cast<size_t>(idLength) < sizeof user - 1 ? idLength : sizeof user - 1);
  int rc = 0;
  // An id or password longer than the logon field counts as an unknown user, and no logon is
  // tried.
  if (idLength > WSQL_LOGON_FIELD || pwLength > WSQL_LOGON_FIELD) {
    rc = YHB_UNKNOWN_USER;
  } else {
    DS_SQLRequest logon(hub, nullptr);
    YHB_Logon* l = logon.getLogon();
    std::memset(l->userid, 0, sizeof l->userid);
    std::memset(l->password, 0, sizeof l->password);
    std::memset(l->clientHost, 0, sizeof l->clientHost);
    std::memcpy(l->userid, id, idLength);
    std::memcpy(l->password, pw, pwLength);
    const char* client = httpRequest->getClient();
    // The client address is read as "host:port". The part before the first colon, cut to the
    // field, becomes the client host; without a colon it stays empty.
    const char* colon = client != nullptr ? std::strchr(client, ':') : nullptr;
    if (colon != nullptr)
      std::memcpy(l->clientHost, client,
                  std::min<size_t>(static_cast<size_t>(colon - client), sizeof l->clientHost));
    rc = logon.login(1);
  }
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Logon of %.16s for a meta request failed: %d", user, rc);
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "ZHX logon validation failed.", user, rc);
    QTR1_RETURN(rc);
  }
  // A valid logon is not enough: the hub's user list must rank the user as an update user,
  // otherwise 6.
  if (hub->verifyUser(user) != WSQL_USER_UPDATE) {
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, kAccessRefused, nullptr, 6);
    QTR1_RETURN(6);
  }
  _authorized = true;
  QTR1_RETURN(0);
}

int WSQL_MetaRequest::processRequest() {
  QTR1_FUNCTION("processRequest");
  int rc = 0;
  // Only variants that send or mail ask for a logon, and an object already marked authorized skips
  // it.
  if (needsUpdateUser() && !_authorized) rc = authorize();
  // Each step runs only while all before it returned 0, so the first failing status is returned
  // and processResults never runs after a failure.
  if (rc == 0) rc = parseCommonParms();
  if (rc == 0) rc = parseXML();
  if (rc == 0) rc = setupOutput();
  if (rc == 0) rc = retrieveData();
  if (rc == 0) rc = finishOutput();
  if (rc == 0) rc = transformData();
  if (rc == 0) rc = processResults();
  QTR1_RETURN(rc);
}

int WSQL_MetaRequest::parseCommonParms() {
  stylesheet = elementValue("stylesheet");
  prefixName = elementValue("prefix");
  suffixName = elementValue("suffix");
  // An unreadable prefix or suffix is dropped rather than failing the request.
  if (prefixName != nullptr && readFile(prefixName, &prefix, &prefixLength) != 0) prefixLength = 0;
  if (suffixName != nullptr && readFile(suffixName, &suffix, &suffixLength) != 0) suffixLength = 0;
  return 0;
}

int WSQL_MetaRequest::setupOutput() {
  if (prefix != nullptr && prefixLength > 0) httpRequest->getResponse()->append(prefix, prefixLength);
  return 0;
}

int WSQL_MetaRequest::finishOutput() {
  TextBuffer* response = httpRequest->getResponse();
  if (suffix != nullptr && suffixLength > 0) response->append(suffix, suffixLength);
  // output now holds the whole response: prefix, sub-request output and suffix.
  output = response->getData();
  outputLength = response->getLength();
  return 0;
}

int WSQL_MetaRequest::transformData() {
  QTR1_FUNCTION("transformData");
  if (stylesheet == nullptr) QTR1_RETURN(0);
  char* result = nullptr;
  int resultLength = 0;
  transformStatus = xslt->transformObject(output, outputLength, stylesheet, &result, &resultLength);
  // On success the transformed text replaces output. On failure output keeps the untransformed
  // text, and the FAILED marker goes only into the response. Either way the pipeline goes on.
  if (transformStatus == 0) {
    transformed = result;
    transformedLength = resultLength;
    output = transformed;
    outputLength = transformedLength;
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Transformation with \"%s\" failed: %d", stylesheet, transformStatus);
    httpRequest->appendText("<transform>FAILED</transform>");
  }
  QTR1_RETURN(0);
}

int WSQL_MetaRequest::retrieveData() {
  QTR1_FUNCTION("retrieveData");
  for (YSZ_DOMNode* element : requestElements()) {
    char* id = nullptr;
    // An id wraps the sub-request's output so the caller can tell outputs apart; e.g. id "a1"
    // gives <XML ID="a1">...</XML>.
    requestId = element->getAttribute("id", &id) == 0 ? id : nullptr;
    YSZ_DOMNode* child = element->getFirstChild();
    const char* name = child != nullptr ? child->getTagname() : nullptr;
    // Only the first child is used. A request element with no child stops the whole loop with 1.
    if (name == nullptr) {
      httpRequest->setRequestError(WSQL_SERVER_ERROR, "Internal error processing sub-request",
                                   nullptr, 1);
      QTR1_RETURN(1);
    }
    if (requestId != nullptr) {
      httpRequest->appendText("<XML ID=\"");
      httpRequest->appendEscapedValue(requestId);
      httpRequest->appendText("\">");
    }
    // Sub-request statuses are not returned, so a failing sub-request leaves its error or output
    // and the loop moves on. Any other tag adds only the ID wrapper.
    if (std::strcmp(name, "QY_Get") == 0) {
      (void)getRequest(child);
    } else if (std::strcmp(name, "QY_Redirect") == 0) {
      YSZ_XML* fragment = document->createFragment(child);
      WSQL_RouteRequest* route =
          fragment != nullptr ? new (std::nothrow) WSQL_RouteRequest(hub, httpRequest, fragment)
                              : nullptr;
      if (route == nullptr) {
        QTR1_TRACE_IF(QTR1_ERROR, "Unable to create WSQL_RouteRequest");
      } else {
        // Forwarding sends to another server: only for a caller who logged
        // on here, or who logs on with the redirect's own credentials.
        route->setAuthorized(_authorized);
        if (_authorized || route->authorize() == 0) (void)route->routeRequest(fragment->getRoot());
        delete route;
      }
    } else if (std::strcmp(name, "attach") == 0) {
      (void)attachRequest(child);
    } else if (std::strcmp(name, "insert") == 0) {
      (void)insertRequest(child);
    } else if (std::strcmp(name, "execute") == 0) {
      // executeRequest is called directly, so the nested object's pipeline, logon included, does
      // not run.
      YSZ_XML* fragment = document->createFragment(child);
      WSQL_ExecuteRequest* execute =
          fragment != nullptr ? new (std::nothrow) WSQL_ExecuteRequest(hub, httpRequest, fragment)
                              : nullptr;
      if (execute == nullptr) {
        QTR1_TRACE_IF(QTR1_ERROR, "Unable to create WSQL_ExecuteRequest");
      } else {
        (void)execute->executeRequest();
        delete execute;
      }
    }
    if (requestId != nullptr) httpRequest->appendText("</XML>");
  }
  QTR1_RETURN(0);
}

int WSQL_MetaRequest::getRequest(YSZ_DOMNode* child) {
  QTR1_FUNCTION("getRequest");
  // Cleared for each QY_Get so that an earlier sub-request's values cannot carry over.
  std::memset(&subParms, 0, sizeof(subParms));
  action = nullptr;
  subHub = hub;
  YSZ_XML* fragment = document->createFragment(child);
  if (fragment == nullptr) QTR1_RETURN(7);
  int rc = parseGetRequest(fragment);
  if (rc != 0) QTR1_RETURN(rc);
  std::memcpy(lastUserid, subParms.userid, sizeof lastUserid);
  // The variant's extra data, such as the e-mail message, is written before each QY_Get's output.
  rc = insertRequestData();
  if (rc != 0) QTR1_RETURN(rc);
  WSQL_Request* engine = nullptr;
  // A decimal handle, e.g. "42", selects kept request 42 on the target hub, which continues with a
  // fetch. Otherwise a new request is built and started.
  if (subParms.handle != nullptr)
    engine = WSQL_Request::locateRequest(static_cast<uint32_t>(strtoul(subParms.handle, nullptr, 10)),
                                         subHub, &subParms, httpRequest);
  if (engine != nullptr) {
    rc = engine->Fetch(action, 1);
    if (rc == 0) rc = engine->Process(action);
  } else {
    engine = new (std::nothrow) WSQL_Request(subHub, httpRequest);
    if (engine == nullptr) QTR1_RETURN(7);
    rc = engine->InitReq(&subParms, action);
    if (rc == 0) rc = engine->Start();
    if (rc == 0) rc = engine->Fetch(action, 1);
    if (rc == 0) rc = engine->Process(action);
  }
  // A persisted request that succeeded is released so a later handle can find it. Any other
  // request is ended and deleted here.
  if (!engine->isPersisted() || rc != 0) {
    engine->Done(0);
    delete engine;
  } else {
    engine->release();
  }
  QTR1_RETURN(rc);
}

int WSQL_MetaRequest::parseGetRequest(YSZ_XML* fragment) {
  QTR1_FUNCTION("parseGetRequest");
  fragment->setCursor(nullptr);  // the walk starts at the fragment's root
  const char* client = httpRequest->getClient();
  const char* colon = client != nullptr ? std::strchr(client, ':') : nullptr;
  if (colon != nullptr)
    std::memcpy(subParms.clientHost, client,
                std::min<size_t>(static_cast<size_t>(colon - client), WSQL_LOGON_FIELD));
  // Parses the fragment into subParms and action, then checks its columns and filters against the
  // catalog; either failure gives 1.
  if (WSQL_ParseSoapRequest(httpRequest, hub, nullptr, 0, &subParms, &action, fragment) != 0 ||
      WSQL_SetupGetMethod(httpRequest, &subParms) != 0)
    QTR1_RETURN(1);
  if (subParms.hubAlias != nullptr) {
    // A hubAlias sends the sub-request to another hub of the list, and an unknown alias fails it.
    subHub = WSQL_Find_Hub(subParms.hubAlias);
    if (subHub == nullptr) {
      httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Invalid Hub Alias.", nullptr, 1);
      QTR1_RETURN(1);
    }
  } else {
    subHub = hub;
  }
  QTR1_RETURN(0);
}

int WSQL_MetaRequest::attachRequest(YSZ_DOMNode* child) {
  char* data = nullptr;
  int length = 0;
  // An unreadable file leaves an error element in the output, and the request continues.
  if (readFile(child->getValue(), &data, &length) == 0) {
    httpRequest->getResponse()->append(data, length);
  } else {
    httpRequest->appendText("\n<error>Unable to attach file</error>\n");
  }
  free(data);
  return 0;
}

int WSQL_MetaRequest::insertRequest(YSZ_DOMNode* child) {
  char* text = nullptr;
  int length = 0;
  // A fragment of its own: extractMessage's text lives until its next call.
  YSZ_XML* fragment = document->createFragment(child);
  // The element goes into the output as XML text, unescaped.
  if (fragment != nullptr && fragment->extractMessage(fragment->getRoot(), &text, &length) == 0)
    httpRequest->getResponse()->append(text, length);
  return 0;
}

// --- QY_Execute ------------------------------------------------------------

int WSQL_ExecuteRequest::parseXML() {
  // Only presence is checked here; the value is read when retrieveData runs executeRequest.
  if (!hasElement("filename")) {
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Execute filename tag missing.", nullptr, 5);
    return 5;
  }
  return 0;
}

int WSQL_ExecuteRequest::executeRequest() {
  QTR1_FUNCTION("executeRequest");
  const char* name = elementValue("filename");
  if (name == nullptr) {
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Execute filename missing.", nullptr, 5);
    QTR1_RETURN(5);
  }
  char* text = nullptr;
  int length = 0;
  // E.g. a file that executes itself runs at depths 0 to 7, and the eighth nested execute is
  // refused with the same error as an unreadable file.
  if (t_executeDepth >= kMaxExecuteDepth || readFile(name, &text, &length) != 0) {
    if (t_executeDepth >= kMaxExecuteDepth)
      QTR1_TRACE_IF(QTR1_ERROR, "Execute of \"%s\" nested %d deep: refused", name, t_executeDepth);
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Unable to open or read execute file.", name, 5);
    free(text);
    QTR1_RETURN(5);
  }
  std::memset(&subParms, 0, sizeof(subParms));
  const char* subAction = nullptr;
  ++t_executeDepth;
  int rc = WSQL_StartSoapRequest(httpRequest, hub, text, length, &subParms, &subAction);
  --t_executeDepth;
  free(text);
  QTR1_RETURN(rc);
}

// --- QY_Redirect -----------------------------------------------------------

WSQL_RouteRequest::~WSQL_RouteRequest() { free(response); }

int WSQL_RouteRequest::retrieveData() {
  // Each element is forwarded on its own, and a failure does not stop the others.
  for (YSZ_DOMNode* element : requestElements()) (void)routeRequest(element);
  return 0;
}

int WSQL_RouteRequest::routeRequest(YSZ_DOMNode* element) {
  QTR1_FUNCTION("routeRequest");
  char* endpoint = nullptr;
  if (element == nullptr || element->getAttribute("endpoint", &endpoint) != 0 || endpoint == nullptr) {
    httpRequest->setRequestError(WSQL_CLIENT_ERROR,
                                 "No endpoint attribute specified for QY_Redirect request.", nullptr, 1);
    QTR1_RETURN(0);
  }
  YSZ_DOMNode* envelope = nullptr;
  // Only the first SOAP-ENV:Envelope child is sent.
  for (YSZ_DOMNode* c = element->getFirstChild(); c != nullptr; c = element->getNextChild())
    if (envelope == nullptr && std::strcmp(c->getTagname(), "SOAP-ENV:Envelope") == 0) envelope = c;
  YSZ_XML* fragment = envelope != nullptr ? document->createFragment(envelope) : nullptr;
  char* text = nullptr;
  int length = 0;
  if (fragment == nullptr || fragment->extractMessage(fragment->getRoot(), &text, &length) != 0) {
    httpRequest->setRequestError(
        WSQL_CLIENT_ERROR, "Unable to redirect SOAP request - SOAP-ENV:Envelope element missing.",
        nullptr, 1);
    QTR1_RETURN(0);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Route to \"%s\"", endpoint);
  // The answer of an earlier element is freed first, so the member holds at most one answer, which
  // the destructor frees.
  free(response);
  response = nullptr;
  size_t responseLength = 0;
  int rc = YSZ1_SoapRequest(endpoint, text, static_cast<size_t>(length), &response,
                            &responseLength, 256);
  if (rc != 0 || response == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Redirect to \"%s\" failed: %d", endpoint, rc);
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Unable to redirect SOAP request.", endpoint, 1);
    QTR1_RETURN(0);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "SOAP Response:\n%s", response);
  // E.g. "<SOAP-ENV:Body><r>1</r></SOAP-ENV:Body>" appends "<r>1</r>". Without both markers the
  // whole answer is appended.
  const char* body = std::strstr(response, "<SOAP-ENV:Body");
  const char* start = body != nullptr ? std::strchr(body + 1, '<') : nullptr;
  const char* end = start != nullptr ? std::strstr(start, "</SOAP-ENV:Body") : nullptr;
  if (start != nullptr && end != nullptr)
    httpRequest->getResponse()->append(start, static_cast<int>(end - start));
  else
    httpRequest->getResponse()->append(response, static_cast<int>(responseLength));
  QTR1_RETURN(0);
}

// --- QY_EMail --------------------------------------------------------------

int WSQL_EMailRequest::parseXML() {
  server = elementValue("server");
  sender = elementValue("sender");
  receiver = elementValue("receiver");
  subject = elementValue("subject");
  attachmentTitle = elementValue("attachmenttitle");
  message = elementValue("message");
  int rc = 0;
  // All three are checked rather than stopping at the first missing one, and any absence gives 6.
  if (server == nullptr) {
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Email server name/address missing.", nullptr, 6);
    rc = 6;
  }
  if (sender == nullptr) {
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Email sender name missing.", nullptr, 6);
    rc = 6;
  }
  if (receiver == nullptr) {
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Email receiver name missing.", nullptr, 6);
    rc = 6;
  }
  return rc;
}

int WSQL_EMailRequest::insertRequestData() {
  // getRequest calls this before each QY_Get, so the message appears once per QY_Get, escaped as
  // text.
  if (message != nullptr) {
    httpRequest->appendText("<MESSAGE>");
    httpRequest->appendEscaped(message);
    httpRequest->appendText("</MESSAGE>\n");
  }
  return 0;
}

int WSQL_EMailRequest::processResults() {
  QTR1_FUNCTION("processResults");
  // Mails output: prefix, sub-request output and suffix, transformed when a stylesheet succeeded.
  int rc = YWH_SendMail(0, server, receiver, sender, subject, message, attachmentTitle, output,
                        outputLength);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Mail through %s failed: %d", server, rc);
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Unable to email data.", nullptr, 6);
    QTR1_RETURN(6);
  }
  QTR1_RETURN(0);
}
