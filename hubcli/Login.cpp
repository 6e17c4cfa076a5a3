/*
 * Keeps a hub session in an encrypted per-user token file. Login parses the server, user, password
 * and idle time-out options, prompts for whatever is missing, checks the credentials with a SOAP
 * request (with fallback protocols and ports), and writes a token of eight separator-joined
 * fields. IsAuthorized reads, decrypts and checks the token, then slides its expiry and rewrites
 * it; updateSecurityFile slides it again after a command; Logout deletes it. The encryption key is
 * built from the host and user names.
 */
#include "Login.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qcy.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ycz.h"
#include "ysqdc.h"
#include "ysz1.h"

QTR1_UNIT("hubcli", "06.10");

namespace {

const char kLoginFile[] = "yczloginErr.xml";
const char kLogoutFile[] = "yczlogoutErr.xml";
// Separates the eight fields in the plain token text.
const char kSeparator = '\x07';
const char kHostPlaceholder[] = "HUBCLI-HOST";
const char kUserPlaceholder[] = "HUBCLI-USER";
const char kKeyFill = '#';
const size_t kMaxTokenBytes = 2048;

void show(const char* id, const char* file, std::vector<std::string> args = {}) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  displayMsg(id, argv.data(), file, 1, static_cast<int>(argv.size()), 1);
}

// Fallback order: QKV1_Info item 5, then USERNAME, then "root". The result is empty only when
// USERNAME is set but empty.
std::string currentUser() {
  char name[128];
  if (QKV1_Info(5, name, 127) == 0 && name[0] != '\0') return name;
  const char* env = getenv("USERNAME");
  return env != nullptr ? env : "root";
}

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A decimal value within [low, high]; false for anything else.
bool decimalIn(const std::string& s, long low, long high, long* value) {
  // At most nine digits are accepted, so strtol cannot overflow a long; signs, spaces and empty
  // text are rejected. Example: "1440" with range 1 to 1440 passes, while "01441" fails the range.
  if (!allDigits(s) || s.size() > 9) return false;
  *value = strtol(s.c_str(), nullptr, 10);
  return *value >= low && *value <= high;
}

std::string serverText(const SecurityToken& t) { return t.protocol + t.host + ":" + t.port; }

// Reads at most kMaxTokenBytes; -1 when the file cannot be opened.
int readTokenFile(const std::string& path, std::string* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  char buffer[kMaxTokenBytes];
  size_t n = fread(buffer, 1, sizeof buffer, f);
  fclose(f);
  bytes->assign(buffer, n);
  return 0;
}

// The key copy and the decrypted buffer are zeroed before they are released. *text is set only
// when QCY_Decrypt2 returns 0, and its code is returned.
int decryptToken(const std::string& bytes, std::string* text) {
  std::string key = getKeyValue();
  unsigned char* out = nullptr;
  size_t length = 0;
  int rc = QCY_Decrypt2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &out,
                        &length, reinterpret_cast<const unsigned char*>(key.data()), kKeySize);
  std::fill(key.begin(), key.end(), '\0');
  if (rc == 0) text->assign(reinterpret_cast<char*>(out), length);
  if (out != nullptr) memset(out, 0, length);
  QCY_Free(out);
  return rc;
}

}  // namespace

// Returns 2 when encryption fails and 8 when the file cannot be written. The ciphertext goes to a
// mkstemp temp file beside path, which is synced and closed and only then renamed over path, so a
// reader sees either the old token or the whole new one. The temp file is unlinked on any failure.
int writeTokenFile(const std::string& path, const SecurityToken& token) {
  QTR1_FUNCTION("writeTokenFile");
  std::string text = buildTokenText(token);
  std::string key = getKeyValue();
  unsigned char* out = nullptr;
  size_t length = 0;
  int rc = QCY_Encrypt2(text.data(), text.size(), &out, &length, "AES256",
                        reinterpret_cast<const unsigned char*>(key.data()), kKeySize);
  std::fill(key.begin(), key.end(), '\0');
  std::fill(text.begin(), text.end(), '\0');
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Problem in encrypting security token. QCY_Encrypt2 returns error [%d].",
                  rc);
    QTR1_RETURN(2);
  }
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(&temp[0]);  // mode 0600
  if (fd < 0) {
    QCY_Free(out);
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to open the security file name [%s]", path.c_str());
    QTR1_RETURN(8);
  }
  fchmod(fd, S_IRUSR | S_IWUSR);
  ssize_t written = write(fd, out, length);
  QCY_Free(out);
  bool ok = written == static_cast<ssize_t>(length) && fsync(fd) == 0;
  // close is called first, so the descriptor is closed even after a failed write.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to open the security file name [%s]", path.c_str());
    QTR1_RETURN(8);
  }
  QTR1_RETURN(0);
}

namespace {

// The idle time-out a login can store (1 to 1440 minutes): anything else
// would slide the expiry by a time no login gave, or past the clock's range.
bool validIdleTimeout(const std::string& minutes) {
  long value = 0;
  return decimalIn(minutes, 1, 1440, &value);
}

// lastUse becomes now, and expiry becomes now plus the timeout minutes in seconds: timeout "30" at
// time 1000 gives expiry 2800. A non-numeric timeout counts as 0.
void slide(SecurityToken* t) {
  long minutes = strtol(t->timeout.c_str(), nullptr, 10);
  time_t now = QKV1_GetTime();
  t->lastUse = std::to_string(static_cast<long long>(now));
  t->expiry = std::to_string(static_cast<long long>(now + minutes * 60));
}

std::string joinUrl(const std::string& protocol, const std::string& host, const std::string& port) {
  return protocol + host + ":" + port + "//zhx/soap";
}

}  // namespace

// Returns -1 when the file cannot be opened, 1 when it is empty, 2 when decryption fails, and 0
// with *text set.
int readTokenText(const std::string& path, std::string* text) {
  std::string bytes;
  if (readTokenFile(path, &bytes) != 0) return -1;
  if (bytes.empty()) return 1;
  return decryptToken(bytes, text) == 0 ? 0 : 2;
}

// Only &, < and > are escaped, which is enough for text inside an element; quotes pass through
// unchanged.
std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The host part comes from QKV1_Info item 0, else YSQDC_GetHostName, else HUBCLI-HOST. The user
// part follows currentUser's order but ends in HUBCLI-USER. The joined text is cut or padded with
// '#' to exactly kKeySize bytes, the length the crypto calls read.
std::string getKeyValue() {
  char host[128];
  std::string key;
  if (QKV1_Info(0, host, 127) == 0 && host[0] != '\0') {
    key = host;
  } else if (YSQDC_GetHostName(host, 100) == 0) {
    key = host;
  } else {
    key = kHostPlaceholder;
  }
  char user[128];
  if (QKV1_Info(5, user, 127) == 0 && user[0] != '\0') {
    key += user;
  } else if (const char* env = getenv("USERNAME")) {
    key += env;
  } else {
    key += kUserPlaceholder;
  }
  key.resize(kKeySize, kKeyFill);
  return key;
}

// The field order here must match parseTokenText's targets. The separator goes between fields, not
// after the last one.
std::string buildTokenText(const SecurityToken& t) {
  const std::string* fields[] = {&t.protocol, &t.host,    &t.port,    &t.user,
                                 &t.lastUse,  &t.expiry, &t.timeout, &t.password};
  std::string text;
  for (int i = 0; i < kTokenFields; ++i) {
    text += *fields[i];
    if (i + 1 < kTokenFields) text += kSeparator;
  }
  return text;
}

bool parseTokenText(const std::string& text, SecurityToken* t) {
  std::vector<std::string> fields;
  size_t at = 0;
  // Empty fields are not collected (end > at), and hasPassword is true only when all eight fields
  // were collected.
  while (at < text.size()) {
    size_t end = text.find(kSeparator, at);
    if (end == std::string::npos) end = text.size();
    if (end > at) fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::string* targets[] = {&t->protocol, &t->host,    &t->port,    &t->user,
                            &t->lastUse,  &t->expiry, &t->timeout, &t->password};
  for (int i = 0; i < kTokenFields; ++i)
    *targets[i] = i < static_cast<int>(fields.size()) ? fields[i] : "";
  t->hasPassword = fields.size() >= static_cast<size_t>(kTokenFields);
  // A token is accepted only when its expiry is all digits; no other field is checked here.
  return allDigits(t->expiry);
}

// The path is <USERPROFILE or HOME>/.hubcli_<user>.sec. Returns 8, with a message, when neither
// variable is set or the user name is empty.
int securityFilePath(std::string* path) {
  const char* profile = getenv("USERPROFILE");
  if (profile == nullptr) profile = getenv("HOME");
  if (profile == nullptr) {
    show("020E", nullptr, {"USERPROFILE"});
    return 8;
  }
  std::string user = currentUser();
  if (user.empty()) {
    show("013E", nullptr);
    return 8;
  }
  *path = std::string(profile) + "/.hubcli_" + user + ".sec";
  return 0;
}

// HUBCLI_TIMEOUT is given in minutes (1 to 1440) and returned in seconds: "5" gives 300. Unset or
// out-of-range text gives kDefaultRequestSeconds.
int getHubcliTimeoutVal() {
  const char* text = QKV1_GetEnv("HUBCLI_TIMEOUT");
  long minutes = 0;
  if (text != nullptr && decimalIn(text, 1, 1440, &minutes)) return static_cast<int>(minutes * 60);
  return kDefaultRequestSeconds;
}

std::string getPortFromZHX(const char* response) {
  if (response == nullptr) return "";
  const char* from = response;
  while ((from = strstr(from, "Service Point:")) != nullptr) {
    const char* lt = strchr(from, '<');
    if (lt == nullptr) return "";
    if (lt - response >= 3 && strncmp(lt - 3, "zhx", 3) == 0) {
      const char* first = strchr(lt, ':');
      const char* second = first != nullptr ? strchr(first + 1, ':') : nullptr;
      if (second == nullptr) return "";
      const char* end = strchr(second + 1, '/');
      size_t length = end != nullptr ? static_cast<size_t>(end - second - 1) : strlen(second + 1);
      return std::string(second + 1, length < 7 ? length : 7);
    }
    from = lt;
  }
  return "";
}

int authenticateUser(std::string* protocol, const std::string& host, std::string* port,
                     const std::string& user, const std::string& password) {
  QTR1_FUNCTION("authenticateUser");
  const bool gaveProtocol = !protocol->empty();
  const bool gavePort = !port->empty();
  bool fallBacks = true;
  if (!gaveProtocol && !gavePort) {
    *protocol = "https://";
    *port = "3661";
  } else if (!gaveProtocol) {
    *protocol = *port == "1920" ? "http://" : "https://";
    if (*port == "1920" || *port == "3661") fallBacks = false;
  } else if (!gavePort) {
    *port = *protocol == "http://" ? "1920" : "3661";
  } else {
    fallBacks = false;
  }
  const std::string body = "<QY_Get><userid>" + xmlEscape(user) + "</userid><password>" +
                           xmlEscape(password) +
                           "</password><object>Local_System_Command</object></QY_Get>";
  HttpRequestParams params = {100, 0, "", 0, getHubcliTimeoutVal()};
  std::string tried = *protocol + host + ":" + *port;
  std::string response;
  auto send = [&]() {
    char* answer = nullptr;
    size_t length = 0;
    std::string url = joinUrl(*protocol, host, *port);
    int rc = YSZ1_HTTPRequest(url.c_str(), body.data(), body.size(), &answer, &length, &params);
    response = answer != nullptr ? std::string(answer, length) : "";
    free(answer);
    return rc;
  };
  auto retry = [&]() {
    // tried collects every URL attempted, comma-separated, for the 003E message.
    tried += " , " + *protocol + host + ":" + *port;
    return send();
  };
  int rc = send();
  if (rc != 0 && fallBacks) {
    if (!gavePort) {
      std::string found = getPortFromZHX(response.c_str());
      if (!found.empty()) {
        *port = found;
        rc = retry();
      }
    }
    if (rc != 0 && !(gaveProtocol && !gavePort)) {
      *protocol = "http://";
      if (!gaveProtocol && !gavePort) *port = "1920";
      rc = retry();
      if (rc != 0) {
        port->clear();
        if (!gaveProtocol && !gavePort) {
          std::string found = getPortFromZHX(response.c_str());
          if (!found.empty()) {
            *port = found;
            rc = retry();
          }
        }
      }
    }
  }
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to connect to server [%s]", tried.c_str());
    show("003E", kLoginFile, {tried, host});
    QTR1_RETURN(4);
  }
  // An answer containing SOAP-CHK:Success is accepted. One containing 202 or Request Failure
  // counts as unreachable (4). Any other answer counts as bad credentials (2).
  if (response.find("SOAP-CHK:Success") != std::string::npos) QTR1_RETURN(0);
  if (response.find("202") != std::string::npos ||
      response.find("Request Failure") != std::string::npos) {
    std::string server = *protocol + host + ":" + *port;
    QTR1_TRACE_IF(QTR1_ERROR, "Invalid protocol or Server down. Unable to connect to server [%s]",
                  server.c_str());
    show("003E", kLoginFile, {server});
    QTR1_RETURN(4);
  }
  QTR1_TRACE_IF(QTR1_ERROR, "Invalid username or password.");
  show("006E", kLoginFile);
  QTR1_RETURN(2);
}

// Writes a fresh token whose expiry is now plus idleMinutes. A write failure shows 013E and
// returns writeTokenFile's code.
int storeSessionToken(const std::string& protocol, const std::string& host,
                      const std::string& user, const std::string& password, int port,
                      int idleMinutes) {
  QTR1_FUNCTION("storeSessionToken");
  std::string path;
  int rc = securityFilePath(&path);
  if (rc != 0) QTR1_RETURN(rc);
  SecurityToken t;
  t.protocol = protocol;
  t.host = host;
  t.port = std::to_string(port);
  t.user = user;
  t.timeout = std::to_string(idleMinutes);
  t.password = password;
  slide(&t);
  rc = writeTokenFile(path, t);
  if (rc != 0) show("013E", nullptr);
  QTR1_RETURN(rc);
}

int Login(int argc, char** argv) {
  QTR1_FUNCTION("Login");
  std::string protocol, host, port, user, password;
  bool haveUser = false, havePassword = false;
  long idle = kDefaultIdleMinutes;
  int rc = 0;
  // Options are matched case-insensitively, and the loop stops at the first error. A value-taking
  // option given as the last word is reported as a missing parameter.
  for (int i = 2; i < argc && rc == 0; ++i) {
    std::string word = argv[i];
    std::string option = word;
    for (char& c : option) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    bool takesValue = option == "-s" || option == "--server" || option == "-u" ||
                      option == "--username" || option == "-t" || option == "--timeout";
    if (takesValue && i + 1 >= argc) {
      QTR1_TRACE_IF(QTR1_ERROR, "Missing parameter [%s]", word.c_str());
      show("002E", nullptr, {word});
      rc = 1;
    } else if (option == "-s" || option == "--server") {
      std::string server = std::string(argv[++i]).substr(0, 1023);
      std::string rest = server;
      if (server.find("://") != std::string::npos) {
        std::string name = server.substr(0, server.find(':'));
        if (name.size() > 5) {
          QTR1_TRACE_IF(QTR1_ERROR, "Invalid protocol [%s]", name.c_str());
          show("002E", kLoginFile, {name});
          rc = 1;
          continue;
        }
        std::string text = name + "://";
        if (text != "https://" && text != "http://") {
          QTR1_TRACE_IF(QTR1_ERROR, "Invalid protocol [%s]", text.c_str());
          show("002E", kLoginFile, {text});
          rc = 1;
          continue;
        }
        protocol = text;
        rest = server.substr(server.find("//") + 2);
      }
      // A URL as a browser shows it ends in "/": the server is the same.
      if (!rest.empty() && rest.back() == '/') rest.pop_back();
      size_t colon = rest.find(':');
      host = rest.substr(0, colon);
      if (colon != std::string::npos) {
        port = rest.substr(colon + 1);
        long value = 0;
        if (!decimalIn(port, 1, 65535, &value)) {
          QTR1_TRACE_IF(QTR1_ERROR, "Invalid portnumber [%s]", port.c_str());
          show("009E", kLoginFile, {port});
          rc = 1;
        }
      }
    } else if (option == "-u" || option == "--username") {
      user = argv[++i];
      haveUser = true;
    } else if (option == "-p" || option == "--password") {
      // -p takes the next word only when it does not start with '-'; otherwise the password is
      // prompted for later.
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        password = argv[++i];
        havePassword = true;
      }
    } else if (option == "-t" || option == "--timeout") {
      std::string value = std::string(argv[++i]).substr(0, 7);
      if (!decimalIn(value, 1, 1440, &idle)) {
        QTR1_TRACE_IF(QTR1_ERROR, "Invalid timeout [%s]", value.c_str());
        show("010E", kLoginFile, {value});
        rc = 1;
      }
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Invalid parameter [%s]", word.c_str());
      show("001E", nullptr, {word});
      rc = 1;
    }
  }
  // A missing host is reported and returns 1 even when an option has already failed.
  if (host.empty()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Hostname is not given.");
    show("001E", kLoginFile);
    QTR1_RETURN(1);
  }
  if (rc != 0) QTR1_RETURN(rc);
  if (!haveUser) {
    char* typed = getUserName(50, 0);
    user = typed != nullptr ? typed : "";
    free(typed);
  }
  if (!havePassword) {
    char* typed = getPassword(50);
    password = typed != nullptr ? typed : "";
    if (typed != nullptr) memset(typed, 0, strlen(typed));
    free(typed);
  }
  show("032U", "yczsitUsg.xml");
  rc = authenticateUser(&protocol, host, &port, user, password);
  // The token is written only after the server has accepted the credentials.
  if (rc == 0) rc = storeSessionToken(protocol, host, user, password, atoi(port.c_str()),
                                      static_cast<int>(idle));
  if (rc == 0) {
    show("007I", kLoginFile, {user, protocol + host + ":" + port});
    if (protocol == "http://") show("008W", kLoginFile);
  }
  std::fill(password.begin(), password.end(), '\0');
  QTR1_RETURN(rc);
}

// Returns 0 when the token is valid, refreshed and copied to *token. Returns 2 when there is no
// file, or when the file fails to decrypt or parse, lacks a 1 to 1440 time-out, or has expired;
// such files are deleted. Returns 8 when there is no path, the file is empty, or the token could
// not be written. The authorization flag is set only for 0.
int IsAuthorized(SecurityToken* token) {
  QTR1_FUNCTION("IsAuthorized");
  std::string path;
  int rc = securityFilePath(&path);
  if (rc == 0) {
    std::string bytes, text;
    if (readTokenFile(path, &bytes) != 0) {
      rc = 2;
    } else if (bytes.empty()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error while reading the security token from file [%s]",
                    path.c_str());
      show("013E", nullptr);
      rc = 8;
    } else if (int d = decryptToken(bytes, &text); d != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Problem in decrypting security token. QCY_Decrypt2 returns error [%d].",
                    d);
      unlink(path.c_str());
      rc = 2;
    } else if (SecurityToken t; !parseTokenText(text, &t) || !validIdleTimeout(t.timeout)) {
      unlink(path.c_str());
      rc = 2;
    } else if (strtoll(t.expiry.c_str(), nullptr, 10) < static_cast<long long>(QKV1_GetTime())) {
      unlink(path.c_str());
      QTR1_TRACE_IF(QTR1_ERROR, "Deleted the security file [%s].", path.c_str());
      rc = 2;
    } else {
      // Each authorized use restarts the idle window by rewriting the token.
      slide(&t);
      rc = writeTokenFile(path, t);
      if (rc == 2) {
        unlink(path.c_str());
      } else if (rc == 8) {
        show("013E", nullptr);
      } else {
        *token = t;
      }
    }
    std::fill(text.begin(), text.end(), '\0');
  }
  setUserAuthorization(rc == 0 ? 1 : 0);
  QTR1_RETURN(rc);
}

// Slides the given token's expiry from now and rewrites it; any write failure becomes 8.
int updateSecurityFile(const SecurityToken& token) {
  QTR1_FUNCTION("updateSecurityFile");
  std::string path;
  int rc = securityFilePath(&path);
  if (rc != 0) QTR1_RETURN(rc);
  SecurityToken t = token;
  slide(&t);
  QTR1_RETURN(writeTokenFile(path, t) == 0 ? 0 : 8);
}

// A non-empty file is deleted once read, whether or not its text decrypts or parses. The message
// is 002I while the expiry has not passed and 001I after it, both with the user and server as
// arguments.
int Logout() {
  QTR1_FUNCTION("Logout");
  std::string path;
  int rc = securityFilePath(&path);
  if (rc != 0) QTR1_RETURN(rc);
  std::string bytes, text;
  if (readTokenFile(path, &bytes) != 0) {
    show("012E", nullptr);
    QTR1_RETURN(2);
  }
  if (bytes.empty()) {
    show("013E", nullptr);
    QTR1_RETURN(8);
  }
  if (decryptToken(bytes, &text) != 0) {
    show("013E", nullptr);
    unlink(path.c_str());
    QTR1_RETURN(2);
  }
  SecurityToken t;
  bool valid = parseTokenText(text, &t);
  std::fill(text.begin(), text.end(), '\0');
  unlink(path.c_str());
  if (!valid) {
    show("019E", nullptr);
    QTR1_RETURN(2);
  }
  bool current = static_cast<long long>(QKV1_GetTime()) <= strtoll(t.expiry.c_str(), nullptr, 10);
  show(current ? "002I" : "001I", kLogoutFile, {t.user, serverText(t)});
  QTR1_RETURN(0);
}
