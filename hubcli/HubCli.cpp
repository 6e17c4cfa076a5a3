/*
 * Runs one hub client command. Help, login and logout go to their own functions; any other
 * subcommand is validated and then run by a handler loaded from the library and function named in
 * the validation output. The handler is called in a loop. Each SQL text it leaves in the shared
 * buffer is wrapped in a QY_Get request carrying the stored user and password, and queued in a
 * batch that is sent when it would grow too large or when the handler asks. Each send's status and
 * result go back into the next handler call. When the handler reports done, its buffer holds an
 * "id@flag@n@args" report that is shown as a message, and a valid token's expiry is slid forward.
 */
#include "HubCli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Help.h"
#include "Login.h"
#include "qkv1.h"
#include "qmj1.h"
#include "qtr1.h"
#include "ysz1.h"

QTR1_UNIT("hubcli", "06.10");

namespace {

// Each message argument keeps at most kArgumentSize - 1 = 255 characters.
const size_t kArgumentSize = 256;

// What a failed send's result says, in the SOAP client's codes.
const char* sendFailureText(int result) {
  switch (result) {
    case YSZ1_NOT_CONNECTED: return "no connection to the server";
    case YSZ1_TIMED_OUT: return "no answer within HUBCLI_TIMEOUT";
    case YSZ1_HTTP_STATUS: return "the server answered with an HTTP error";
    case YSZ1_FAILED: return "the transfer broke off";
    default: return "failed";
  }
}

void show(const std::string& id, const char* file, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  displayMsg(id.c_str(), argv.data(), file, 1, static_cast<int>(argv.size()), 1);
}

// Splits on '@' and keeps empty parts: "a@@b" gives {a, "", b} and "" gives {""}. The result
// therefore always has at least one element, and parts[0] is always readable.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    size_t end = text.find('@', at);
    parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return parts;
}

// n arguments from parts[first...], each cut to 255 characters, "NULL" for a
// missing one, "HP" replaced by the server text.
std::vector<std::string> arguments(const std::vector<std::string>& parts, size_t first, long n,
                                   const std::string& server) {
  std::vector<std::string> args;
  // At most 64 arguments are built whatever n says. A zero, negative or unparsable n (strtol gives
  // 0) yields none.
  for (long i = 0; i < n && i < 64; ++i) {
    size_t at = first + static_cast<size_t>(i);
    std::string a = at < parts.size() ? parts[at].substr(0, kArgumentSize - 1) : "NULL";
    if (a == "HP") a = server;
    args.push_back(a);
  }
  return args;
}

// The library name is cut to 255 characters and the function name to 32. *handler is set only when
// QMJ1_Load returns 0, and that return code is passed back.
int loadDll(const std::string& library, const std::string& function, SubcommandHandler* handler) {
  (void)QMJ1_Initialize();
  std::string lib = library.substr(0, 255);
  std::string fn = function.substr(0, 32);
  void* found = nullptr;
  void* handle = nullptr;
  int rc = QMJ1_Load(lib.c_str(), fn.c_str(), &found, &handle);
  if (rc == 0) *handler = reinterpret_cast<SubcommandHandler>(found);
  return rc;
}

char* dupText(const std::string& s) { return strdup(s.c_str()); }

// The password is zeroed before it is freed. Fields left null by calloc, when no token was valid,
// reach free as null, which free ignores.
void freeConnection(ConnectionRecord* c) {
  if (c->password != nullptr) memset(c->password, 0, strlen(c->password));
  for (char* p : {c->protocol, c->port, c->host, c->user, c->password}) free(p);
  free(c);
}

}  // namespace

// Example: "101E@2@x" gives *id "101E" and the arguments {"x", "NULL"}. Because the server text is
// "", an "HP" argument becomes empty.
std::vector<std::string> validationFailureMessage(const std::string& output, std::string* id) {
  std::vector<std::string> parts = split(output);
  *id = parts[0];
  long n = parts.size() > 1 ? strtol(parts[1].c_str(), nullptr, 10) : 0;
  return arguments(parts, 2, n, "");
}

int hubcliMain(int argc, char** argv) {
  QTR1_FUNCTION("hubcliMain");
  // Checked before anything else; when it is unset, the command ends with 8 and nothing is shown.
  if (QKV1_GetEnv("YCZFILEPATH") == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "YCZFILEPATH environment variable is not set. Pls set the correct YCZFILEPATH\n");
    QTR1_RETURN(8);
  }
  if (argc <= 1) {
    show("016E", nullptr, {});
    QTR1_RETURN(helpFunc(argc, argv));
  }
  char* lowered = nullptr;
  (void)ToLower(argv[1], &lowered);
  std::string sub = lowered != nullptr ? lowered : "";
  free(lowered);
  if (sub == "help" || sub == "?") QTR1_RETURN(helpFunc(argc, argv));

  char* validated = nullptr;
  int code = inputValidation(argc, argv, &validated);
  std::string output = validated != nullptr ? validated : "";
  const bool named = validated != nullptr;
  free(validated);
  if (code != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "InputValidation-Failed");
    // An empty part anywhere in the output ("@@") cannot be read as a message, so the general 005E
    // is shown instead.
    if (output.find("@@") != std::string::npos) {
      show("005E", nullptr, {});
    } else {
      std::string id;
      std::vector<std::string> args = validationFailureMessage(output, &id);
      show(id, nullptr, args);
    }
    // Code 9 ends the command here. Any other failure also prints the subcommand's help, through a
    // made-up argv so that helpFunc sees argc 3 and reads the subcommand from argv[2].
    if (code == 9) QTR1_RETURN(9);
    char* helpArgs[] = {argv[0], const_cast<char*>("help"), argv[1], nullptr};
    QTR1_RETURN(helpFunc(3, helpArgs));
  }
  if (sub == "login") QTR1_RETURN(Login(argc, argv));
  if (sub == "logout") QTR1_RETURN(Logout());

  // Every subcommand other than login and logout needs validation output naming
  // "library@function".
  if (!named) {
    show("017E", nullptr, {});
    QTR1_RETURN(8);
  }
  std::vector<std::string> names = split(output);
  SubcommandHandler handler = nullptr;
  if (names.size() < 2 || loadDll(names[0], names[1], &handler) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: cannot load [%s]: %s", names[0].c_str(), QMJ1_LastError());
    show("018E", nullptr, {names[0]});
    QTR1_RETURN(8);
  }

  SecurityToken token;
  int authorized = IsAuthorized(&token);
  // A result of 8 ends the command. Any other nonzero result still runs the handler, with null
  // connection fields and an empty server text.
  if (authorized == 8) QTR1_RETURN(8);
  const bool valid = authorized == 0;

  std::vector<char> handlerStorage(kHubcliBufferSize, '\0');
  char* handlerBuffer = handlerStorage.data();
  ConnectionRecord* connection = static_cast<ConnectionRecord*>(calloc(1, sizeof(ConnectionRecord)));
  if (valid) {
    connection->protocol = dupText(token.protocol);
    connection->port = dupText(token.port);
    connection->host = dupText(token.host);
    connection->user = dupText(token.user);
    if (token.hasPassword) connection->password = dupText(token.password);
  }
  connection->params = {100, 0, "", 0, getHubcliTimeoutVal()};
  const std::string server = valid ? token.protocol + token.host + ":" + token.port : "";

  std::string batch;
  char done = 'N', send = 'N';
  int lastSendStatus = 0, lastSendResult = 0, rc = 0;
  char* responseSlot = nullptr;
  // Sends the whole batch. The status and result it sets reach the handler on its next call, and
  // the batch starts again empty.
  auto sendBatch = [&]() {
    lastSendResult = issueSoapRequest(connection, handlerBuffer, &batch[0], &lastSendStatus,
                                      &responseSlot);
    // The handler may show nothing of it: the user learns here that the
    // hub's answer is missing (a request that only reads was sent twice).
    if (lastSendResult != 0)
      fprintf(stderr, "hubcli: a request to %s failed (%s); the subcommand got no answer to it\n",
              server.c_str(), sendFailureText(lastSendResult));
    batch.clear();
  };
  // A nonzero handler rc skips sending, and the handler is called again with the same status and
  // result. The rc of the last call becomes the exit code.
  while (done == 'N') {
    rc = handler(argc, argv, &handlerBuffer, lastSendStatus, lastSendResult, &responseSlot, &done,
                 &send, connection);
    if (done == 'Y') break;
    if (rc != 0) continue;
    std::string sql(handlerBuffer, strnlen(handlerBuffer, kHubcliBufferSize));
    std::string request = "<request><QY_Get><userid>" +
                          xmlEscape(connection->user != nullptr ? connection->user : "") +
                          "</userid><password>" +
                          xmlEscape(connection->password != nullptr ? connection->password : "") +
                          "</password><table>Q9SRV.UTCTIME</table><sql>" + xmlEscape(sql) +
                          "</sql></QY_Get></request>";
    // A request that alone reaches the buffer size is dropped; on its next call the handler sees
    // kRequestTooLong and an empty buffer.
    if (request.size() >= static_cast<size_t>(kHubcliBufferSize)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: request of %zu bytes exceeds %d bytes; not sent",
                    request.size(), kHubcliBufferSize);
      lastSendStatus = kRequestTooLong;
      handlerBuffer[0] = '\0';
      continue;
    }
    // The batch is flushed first when adding the request would reach the limit, so it stays below
    // kHubcliBufferSize. Example: 5000 bytes queued plus 4000 new makes 9000 ≥ 8192, so the 5000
    // are sent and the batch restarts with the 4000.
    if (batch.size() + request.size() >= static_cast<size_t>(kHubcliBufferSize)) sendBatch();
    batch += request;
    lastSendStatus = 0;
    if (send == 'Y') sendBatch();
  }
  free(responseSlot);
  freeConnection(connection);

  // The final buffer is the handler's report "id@flag@n@args". Flag S selects the subcommand's own
  // ycz<sub>Err.xml; any other non-empty flag selects yczcliErr.xml; "HP" arguments become the
  // server text. Example: "050E@S@1@HP" for subcommand list shows 050E from yczlistErr.xml, with
  // the server as its argument.
  std::string report(handlerBuffer, strnlen(handlerBuffer, kHubcliBufferSize));
  if (report.empty()) {
    QTR1_TRACE_IF(QTR1_ERROR, "pRequest has NULL Value.");
  } else {
    std::vector<std::string> parts = split(report);
    if (parts.size() < 2 || parts[1].empty()) {
      QTR1_TRACE_IF(QTR1_ERROR, "fileFlag is not set by subcommand processor. It should 'S' or 'C'");
      show("013E", nullptr, {});
      QTR1_RETURN(8);
    }
    std::string file = "yczcliErr.xml";
    if (parts[1] == "S") {
      char* lower = nullptr;
      (void)ToLower(argv[1], &lower);
      file = std::string("ycz") + (lower != nullptr ? lower : "") + "Err.xml";
      free(lower);
    }
    long n = parts.size() > 2 ? strtol(parts[2].c_str(), nullptr, 10) : 0;
    show(parts[0], file.c_str(), arguments(parts, 3, n, server));
  }
  // The expiry is slid again here, so the idle window is counted from the end of the command.
  if (valid) (void)updateSecurityFile(token);
  QTR1_RETURN(rc);
}
