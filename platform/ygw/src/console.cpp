#include "console.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "agent_rpc.h"
#include "compare.h"
#include "framework.h"
#include "ogx.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ygw_test.h"

QTR1_UNIT("ygw", "06.10");

namespace ygw {

namespace {

// Bounds both the AUTH line of a waiting connection and each line of an admitted one.
constexpr size_t kMaxLine = 65536;
constexpr int kMaxEventWaitMs = 600000;
// Written as two lowercase hex digits per byte: 64 characters and a newline in the file.
constexpr size_t kTokenBytes = 32;  // 256 bits
// Every refusal of a connection that has not authenticated gets this one answer, whatever the
// reason, so the answer tells nothing about the token.
const char kNotAuthorised[] = "ERR not authorised\n";

// start lets cmdAction take the raw rest of the line from where this token began.
struct Token {
  std::string text;  // quotes removed
  size_t start;      // offset of the token in the line
};

// Splits a line at blanks; a double-quoted part may hold blanks and \" \\.
bool tokenize(const std::string& line, std::vector<Token>* out, std::string* err) {
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= n) break;
    Token t{std::string(), i};
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      char c = line[i++];
      if (c == '"') {
        quoted = !quoted;
      } else if (quoted && c == '\\' && i < n && (line[i] == '"' || line[i] == '\\')) {
        t.text += line[i++];
      } else {
        t.text += c;
      }
    }
    // An opening quote without its mate makes the whole line fail, not just its last token.
    if (quoted) {
      *err = "unterminated quote";
      return false;
    }
    out->push_back(std::move(t));
  }
  return true;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits "key=value"; false when the token has no '='.
bool keyValue(const std::string& token, std::string* key, std::string* value) {
  // eq == 0 rejects "=x", so a key is never empty. Only the key is upper-cased, so option names
  // are case-insensitive while their values are kept as written.
  size_t eq = token.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *key = upper(token.substr(0, eq));
  *value = token.substr(eq + 1);
  return true;
}

bool parseNumber(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  // *end rejects trailing text such as "12x", and ERANGE rejects values beyond long before the
  // min/max test.
  if (*end != '\0' || errno == ERANGE || v < min || v > max) return false;
  *out = v;
  return true;
}

// Handles are 1 to 0x7fffffff; 0 and negative numbers are never accepted.
bool parseHandle(const std::string& text, unsigned long* out) {
  long v;
  if (!parseNumber(text, 1, 0x7fffffffL, &v)) return false;
  *out = static_cast<unsigned long>(v);
  return true;
}

// Line breaks in the reason become blanks, so an error is always exactly one answer line.
std::string err(const std::string& text) {
  std::string oneLine = text;
  for (char& c : oneLine)
    if (c == '\n' || c == '\r') c = ' ';
  return "ERR " + oneLine + "\n";
}

// The table layout is asked for once; if its row size differs from the length of the first row,
// describeRequest is asked again with its second argument true. When no layout fits, each row is
// still counted but printed as a bare "ROW". The answer always ends with "OK <number of rows>".
std::string rowLines(unsigned long handle, const std::vector<std::string>& rows) {
  std::string out;
  if (!rows.empty()) {
    YGW_TableDesc desc;
    std::string why;
    bool ok = describeRequest(handle, false, &desc, &why) == 0;
    if (ok && static_cast<size_t>(desc.rowSize) != rows[0].size())
      ok = describeRequest(handle, true, &desc, &why) == 0;
    for (const std::string& row : rows) out += "ROW " + (ok ? YGW_FormatRow(desc, row) : "") + "\n";
  }
  return out + "OK " + std::to_string(rows.size()) + "\n";
}

// One "TABLE <appl> <table> <row size> <column count>" line per table, then "OK <count>".
std::string cmdTables() {
  std::vector<YGW_TableDesc> tables;
  std::string why;
  if (YGW_Tables(&tables, &why) != 0) return err(why);
  std::string out;
  for (const auto& t : tables)
    out += "TABLE " + t.appl + " " + t.table + " " + std::to_string(t.rowSize) + " " +
           std::to_string(t.columns.size()) + "\n";
  return out + "OK " + std::to_string(tables.size()) + "\n";
}

std::string cmdColumns(const std::vector<Token>& t) {
  if (t.size() != 2) return err("usage: COLUMNS <table>");
  YGW_TableDesc desc;
  std::string why;
  if (YGW_Columns(t[1].text, &desc, &why) != 0) return err(why);
  std::string out;
  for (const auto& c : desc.columns)
    out += "COLUMN " + c.name + " " + std::to_string(c.offset) + " " + std::to_string(c.length) +
           " " + std::to_string(c.type) + "\n";
  return out + "OK " + std::to_string(desc.columns.size()) + "\n";
}

// Appends the names of a node=SUB[,SUB...] value to *nodes; false when a
// name is empty.
bool parseNodeList(const std::string& value, std::vector<std::string>* nodes) {
  size_t p = 0;
  for (;;) {
    const size_t comma = value.find(',', p);
    std::string name = value.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
    if (name.empty()) return false;
    nodes->push_back(name);
    if (comma == std::string::npos) return true;
    p = comma + 1;
  }
}

// Options are key=value in any order. A repeated sample, sit, interval or history is overridden by
// the later one, while node and where accumulate.
std::string cmdOpen(const std::vector<Token>& t) {
  if (t.size() < 2) return err("usage: OPEN <table> [sample=N] [sit=NAME] [interval=S] "
                               "[history=0/1] [node=SUB[,SUB...]] [where=\"COL OP VALUE\"]...");
  YGW_OpenParams params;
  params.table = t[1].text;
  for (size_t i = 2; i < t.size(); i++) {
    std::string key, value;
    long n;
    if (!keyValue(t[i].text, &key, &value)) return err("not an option: " + t[i].text);
    if (key == "SAMPLE") {
      if (!parseNumber(value, 0, 4, &n)) return err("sample must be 0 to 4");
      params.sampleType = static_cast<int>(n);
    } else if (key == "SIT") {
      params.situation = value;
    } else if (key == "INTERVAL") {
      if (!parseNumber(value, 0, 0x7fffffffL, &n)) return err("interval must be seconds");
      params.interval = static_cast<int>(n);
    } else if (key == "HISTORY") {
      if (value != "0" && value != "1") return err("history must be 0 or 1");
      params.history = value == "1";
    } else if (key == "NODE") {
      if (!parseNodeList(value, &params.subnodes)) return err("empty subnode name in " + value);
    } else if (key == "WHERE") {
      // The value is split at its first two blanks. Example: where="NAME EQ a b" gives column
      // NAME, op EQ and value "a b". The quotes are needed because the option holds blanks.
      size_t a = value.find(' ');
      size_t b = a == std::string::npos ? a : value.find(' ', a + 1);
      if (b == std::string::npos) return err("where needs \"COL OP VALUE\"");
      YGW_Condition c;
      c.column = value.substr(0, a);
      c.op = value.substr(a + 1, b - a - 1);
      c.value = value.substr(b + 1);
      params.where.push_back(c);
    } else {
      return err("unknown option " + key);
    }
  }
  unsigned long handle = 0;
  std::string why;
  if (YGW_Open(params, &handle, &why) != 0) return err(why);
  return "OK " + std::to_string(handle) + "\n";
}

std::string cmdSample(const std::vector<Token>& t) {
  unsigned long h;
  if (t.size() != 2 || !parseHandle(t[1].text, &h)) return err("usage: SAMPLE <handle>");
  std::vector<std::string> rows;
  std::string why;
  if (YGW_Sample(h, &rows, &why) != 0) return err(why);
  return rowLines(h, rows);
}

std::string cmdEvents(const std::vector<Token>& t) {
  unsigned long h;
  if (t.size() < 2 || t.size() > 3 || !parseHandle(t[1].text, &h))
    return err("usage: EVENTS <handle> [wait=MS]");
  long wait = 0;
  // wait=MS is the only option, and its key is matched case-insensitively through keyValue.
  if (t.size() == 3) {
    std::string key, value;
    if (!keyValue(t[2].text, &key, &value) || key != "WAIT" ||
        !parseNumber(value, 0, kMaxEventWaitMs, &wait))
      return err("wait must be 0 to " + std::to_string(kMaxEventWaitMs) + " milliseconds");
  }
  std::vector<std::string> rows;
  std::string why;
  if (YGW_Events(h, &rows, &why, static_cast<int>(wait)) != 0) return err(why);
  return rowLines(h, rows);
}

std::string cmdClose(const std::vector<Token>& t) {
  unsigned long h;
  if (t.size() != 2 || !parseHandle(t[1].text, &h)) return err("usage: CLOSE <handle>");
  std::string why;
  if (YGW_Close(h, &why) != 0) return err(why);
  return "OK\n";
}

// Leading key=value tokens are options. The first token that is not one, or whose key is unknown,
// starts the command, so a command such as x=1 is not mistaken for an option.
std::string cmdAction(const std::string& line, const std::vector<Token>& t) {
  YGW_ActionParams params;
  size_t i = 1;
  for (; i < t.size(); i++) {
    std::string key, value;
    if (!keyValue(t[i].text, &key, &value)) break;
    long n;
    if (key == "USER") {
      params.user = value;
      params.hasUser = true;
    } else if (key == "HANDLE") {
      if (!parseHandle(value, &params.handle)) return err("bad handle " + value);
    } else if (key == "ROW") {
      if (!parseNumber(value, 0, 0x7fffffffL, &n)) return err("bad row " + value);
      params.row = static_cast<int>(n);
    } else if (key == "NODE") {
      if (!parseNodeList(value, &params.nodes)) return err("empty subnode name in " + value);
    } else {
      break;  // the command text itself may hold '='
    }
  }
  // All tokens were options, so there is no command to run.
  if (i >= t.size()) return err("usage: ACTION [user=U] [handle=H] [row=N] [node=SUB] <command>");
  // The command is the rest of the line as written, or one quoted value.
  std::string rest = line.substr(t[i].start);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  // rest is never empty here, since a token starts at a non-blank. Example: ACTION user=u "a b"
  // runs a b. ACTION "a" b runs "a" b with its quotes, because the quoted part is not the last
  // token.
  params.command = (rest[0] == '"' && i + 1 == t.size()) ? t[i].text : rest;
  YGW_ActionResult result;
  std::string why;
  if (YGW_Action(params, &result, &why) != 0) return err(why);
  return "OK rc=" + std::to_string(result.rc) + " status=" + std::to_string(result.status) +
         " msg=" + quoteConsoleValue(result.message) + "\n";
}

// Bare words go out as they are; empty texts and texts with blanks, quotes or backslashes are
// quoted, so each value stays one token of the line.
std::string valueOrQuoted(const std::string& v) {
  if (v.empty() || v.find_first_of(" \t\"\\") != std::string::npos) return quoteConsoleValue(v);
  return v;
}

// One "SUBNODE" line per subnode, with its state shown as registered or deregistered, then "OK
// <count>".
std::string cmdSubnodes() {
  auto subnodes = YGW_Subnodes();
  std::string out;
  for (const auto& s : subnodes)
    out += "SUBNODE " + valueOrQuoted(s.name) + " affinity=" + valueOrQuoted(s.affinity) +
           " product=" + valueOrQuoted(s.product) + " version=" + valueOrQuoted(s.version) +
           " state=" + (s.registered ? "registered" : "deregistered") + "\n";
  return out + "OK " + std::to_string(subnodes.size()) + "\n";
}

std::string cmdMessages() {
  auto messages = YGW_Messages();
  std::string out;
  for (const auto& m : messages) out += "MSG " + m + "\n";
  return out + "OK " + std::to_string(messages.size()) + "\n";
}

}  // namespace

// The result is always wrapped in double quotes, with quotes, backslashes and tab, newline and
// carriage-return written as backslash escapes.
std::string quoteConsoleValue(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// The field is cut as trimmedLength does. Backslashes and tab, newline and carriage-return are
// escaped, so a value never holds the tab that separates columns or a line break. Quotes are left
// as they are.
std::string escapeRowText(const char* text, size_t length) {
  length = trimmedLength(text, length);
  std::string out;
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The keyword is case-insensitive and must be followed by at least one blank; blanks around the
// token are ignored. An empty token rejects every line. The loop always runs over the token's full
// length, and a length mismatch sets diff. Example: "auth  abc " against token "abc" is true;
// "AUTH abcd" is false.
bool consoleAuthLine(const std::string& line, const std::string& token) {
  // The keyword and the blanks are no secret; only the token is compared
  // without an early end.
  size_t i = line.find_first_of(" \t");
  if (i == std::string::npos || upper(line.substr(0, i)) != "AUTH" || token.empty()) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  size_t end = line.size();
  while (end > i && (line[end - 1] == ' ' || line[end - 1] == '\t')) end--;
  const size_t given = end - i;
  unsigned diff = given != token.size() ? 1u : 0u;
  for (size_t k = 0; k < token.size(); k++) {
    const unsigned char g = k < given ? static_cast<unsigned char>(line[i + k]) : 0;
    diff |= g ^ static_cast<unsigned char>(token[k]);
  }
  return diff == 0;
}

namespace {

// The first token names the command case-insensitively. Commands without arguments reject extra
// tokens with their usage text.
std::string dispatchLine(const std::string& line, bool* shutdown) {
  std::vector<Token> t;
  std::string why;
  if (!tokenize(line, &t, &why)) return err(why);
  if (t.empty()) return err("empty command");
  std::string cmd = upper(t[0].text);
  if (cmd == "TABLES") return t.size() == 1 ? cmdTables() : err("usage: TABLES");
  if (cmd == "COLUMNS") return cmdColumns(t);
  if (cmd == "OPEN") return cmdOpen(t);
  if (cmd == "SAMPLE") return cmdSample(t);
  if (cmd == "EVENTS") return cmdEvents(t);
  if (cmd == "CLOSE") return cmdClose(t);
  if (cmd == "ACTION") return cmdAction(line, t);
  if (cmd == "SUBNODES") return t.size() == 1 ? cmdSubnodes() : err("usage: SUBNODES");
  if (cmd == "MESSAGES") return t.size() == 1 ? cmdMessages() : err("usage: MESSAGES");
  // The address lines come with their own line ends, and "OK" closes the answer.
  if (cmd == "ADDRESSES")
    return t.size() == 1 ? agentRpcAddressLines() + "OK\n" : err("usage: ADDRESSES");
  if (cmd == "SHUTDOWN") {
    if (t.size() != 1) return err("usage: SHUTDOWN");
    *shutdown = true;
    return "OK\n";
  }
  return err("unknown command " + t[0].text);
}

}  // namespace

std::string executeConsoleLine(const std::string& line, bool* shutdown) {
  QTR1_FUNCTION("executeConsoleLine");
  *shutdown = false;
  std::string answer = dispatchLine(line, shutdown);
  if (qtr1_mask & QTR1_FLOW) {
    // Every answer is at least 3 bytes and ends in "\n". Searching from size-2 skips that final
    // newline and finds the one before the last line. Example: "ROW x\nOK 1\n" gives "OK 1\n"; for
    // "OK\n" nothing is found and the whole answer is taken.
    size_t nl = answer.rfind('\n', answer.size() - 2);
    std::string last = answer.substr(nl == std::string::npos ? 0 : nl + 1);
    // Only the keyword: command texts may carry passwords.
    std::string keyword = line.substr(0, line.find_first_of(" \t"));
    QTR1_Printf(&qtr1_entry, "console %.16s answered %s", keyword.c_str(), last.c_str());
  }
  if (qtr1_mask & QTR1_EVENTS) QTR1_Event(&qtr1_entry, QTR1_EXIT_EVENT, 0);
  return answer;
}

// stop returns at once when start never succeeded.
Console::~Console() { stop(); }

namespace {

// Device and inode together identify a file whatever path it is reached by.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gone: nothing to judge any more, try again. Stale: removed by us. Kept: left in place, with the
// reason given.
enum class Occupant { Gone, Stale, Kept };

// Whether what an agent killed at any point leaves could be this: a token,
// a part of one or nothing. A setting naming some other file loses nothing.
bool holdsATokenAtMost(int fd) {
  char text[2 * kTokenBytes + 2];
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd, text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got == sizeof text) return false;
  }
  for (size_t i = 0; i < got; i++) {
    const bool hexDigit = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
    if (!hexDigit && !(text[i] == '\n' && i == 2 * kTokenBytes && got == i + 1)) return false;
  }
  return true;
}

// What is at a token path that an exclusive creation found taken. A token
// file left by an agent that ended without stopping (a regular file of this
// user with one link, holding no more than a token, whose lock nobody
// holds) is removed; anything else is kept and *why says what it is.
// Nothing is followed or written. Gone: the path was emptied or replaced
// meanwhile, to be tried again.
Occupant clearStaleToken(const std::string& path, std::string* why) {
  // lstat, not stat: a link is judged itself and never followed.
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Occupant::Gone;
    *why = strerror(errno);
    return Occupant::Kept;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = "a link, not followed";
    return Occupant::Kept;
  }
  // A regular file with no links was unlinked after it was created, so the path has changed and is
  // looked at again.
  if (S_ISREG(st.st_mode) && st.st_nlink == 0) return Occupant::Gone;  // removed meanwhile
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    *why = "not a token file of this user (a regular file with one link), left alone";
    return Occupant::Kept;
  }
  // O_NONBLOCK: should it have become a FIFO since, the open does not wait.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Occupant::Gone;
    *why = errno == ELOOP ? "a link, not followed" : strerror(errno);
    return Occupant::Kept;
  }
  struct stat held{};
  Occupant result = Occupant::Kept;
  // The open file is checked against what lstat saw, so nothing is judged on a file put in its
  // place meanwhile.
  if (fstat(fd, &held) != 0 || !sameFile(held, st)) {
    result = Occupant::Gone;  // replaced meanwhile: looked at again
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "in use by a running agent" : strerror(errno);
  } else if (lstat(path.c_str(), &st) != 0 || !sameFile(held, st)) {
    // Removed by its owner's orderly stop, or by another agent that took
    // it for stale: either way not ours to remove any more.
    result = Occupant::Gone;
  } else if (!holdsATokenAtMost(fd)) {
    *why = "not a token file (it holds more than a token), left alone";
  } else if (unlink(path.c_str()) != 0) {
    *why = strerror(errno);
  } else {
    result = Occupant::Stale;
  }
  close(fd);  // releases the lock, after the unlink
  return result;
}

}  // namespace

// On success the token file exists, stays open and locked in _tokenFd, and its device and inode
// are recorded for removeToken. The token text is kept in _token only once it is written whole.
bool Console::writeToken(const std::string& path) {
  QTR1_FUNCTION("Console::writeToken");
  unsigned char raw[kTokenBytes];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so it is asked again for the rest. A failure or a
  // return of 0 ends the start.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: no random bytes for the console token: %s", strerror(errno));
      QTR1_RETURN(false);
    }
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : raw) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  // The raw bytes are no longer needed once the hex text is made.
  memset(raw, 0, sizeof raw);
  // O_EXCL fails on anything already there, a link included: the file is
  // always ours and new. It stays locked while the console runs, which is
  // how a starting agent tells a running agent's file from a stale one. A
  // few rounds: two agents starting on one path may take each other's
  // fresh, not yet locked file for stale.
  int fd = -1;
  struct stat st{};
  std::string why;
  // Rounds 0 to 3 make at most four tries. After a Stale or Gone occupant, the exclusive creation
  // is tried again.
  for (int round = 0; fd < 0; round++) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      struct stat named{};
      // The file counts as ours only when it is locked and the path still names it.
      if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 &&
          lstat(path.c_str(), &named) == 0 && sameFile(st, named))
        break;
      close(fd);  // another agent removed it in that instant; never unlink what is there now
      fd = -1;
      why = "taken by another agent starting at the same time";
    } else if (errno != EEXIST) {
      why = strerror(errno);
      break;
    } else {
      const Occupant occupant = clearStaleToken(path, &why);
      if (occupant == Occupant::Kept) break;
      if (occupant == Occupant::Stale)
        QTR1_TRACE_IF(QTR1_ERROR,
                      "Console token file <%s> was left by an agent that did not stop in order: "
                      "removed, a new one is written",
                      path.c_str());
    }
    // After the last round, a reason left empty by Gone occupants gets a text of its own.
    if (round == 3) {
      if (why.empty()) why = "keeps changing";
      break;
    }
  }
  if (fd < 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: console token file <%s>: %s", path.c_str(), why.c_str());
    QTR1_RETURN(false);
  }
  // Recorded before writing, so removeToken can undo a failed write.
  _tokenFd = fd;
  _tokenFile = path;
  _tokenDev = st.st_dev;
  _tokenIno = st.st_ino;
  const std::string text = token + "\n";
  // umask can only have cleared bits of 0600 at creation; fchmod sets exactly 0600 whatever umask
  // was.
  bool ok = fchmod(fd, 0600) == 0;
  for (size_t sent = 0; ok && sent < text.size();) {
    ssize_t w = write(fd, text.data() + sent, text.size() - sent);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) sent += static_cast<size_t>(w);
  }
  // removeToken unlinks the half-written file and releases its lock.
  if (!ok) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: console token file <%s>: %s", path.c_str(), strerror(errno));
    removeToken();
    QTR1_RETURN(false);
  }
  _token = token;
  QTR1_RETURN(true);
}

// Does nothing when no token file is held. The lock is released only after the unlink, so a
// starting agent never takes this file for stale while it is still named.
void Console::removeToken() {
  if (_tokenFd < 0) return;
  struct stat st{};
  // Only the file written at start, still locked by us: never one put there since.
  if (lstat(_tokenFile.c_str(), &st) == 0 && st.st_dev == _tokenDev && st.st_ino == _tokenIno)
    unlink(_tokenFile.c_str());
  close(_tokenFd);  // the lock goes only after the file
  _tokenFd = -1;
  _tokenFile.clear();
  _token.clear();
}

namespace {

// YGW_CONSOLE_AUTH_SECONDS: 1 to 3600; 0 when unset, -1 when it is not.
int authSecondsSetting(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  return *end != '\0' || v < 1 || v > 3600 ? -1 : static_cast<int>(v);
}

// Answers a connection that is refused before it is served and closes it.
// What it sent and nobody read is taken first, so that the close does not
// reset the connection before the peer has the answer.
void refuse(int fd, const char* answer) {
  (void)!send(fd, answer, strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(fd, SHUT_WR);
  char sink[4096];
  // At most 16 reads of 4096 bytes are drained, so a peer that keeps sending cannot hold the
  // acceptor.
  for (int i = 0; i < 16 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; i++) {
  }
  close(fd);
}

}  // namespace

// The order matters: the token file exists before anyone can connect, and every later failure
// removes it again. Port 0 lets the system pick a port, which getsockname reads back into _port.
bool Console::start(int port, const std::string& tokenFile) {
  QTR1_FUNCTION("Console::start");
  const char* authText = QKV1_GetEnv("YGW_CONSOLE_AUTH_SECONDS");
  _authSeconds = authSecondsSetting(authText);
  if (_authSeconds < 0)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YGW_CONSOLE_AUTH_SECONDS <%s> is not 1 to 3600; %d is used",
                  authText, kDefaultAuthSeconds);
  // Both unset (0) and invalid (-1) fall back to the default, the invalid case after an error
  // trace.
  if (_authSeconds <= 0) _authSeconds = kDefaultAuthSeconds;
  if (!writeToken(tokenFile)) QTR1_RETURN(false);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    removeToken();
    QTR1_RETURN(false);
  }
  int one = 1;
  // Lets a restarted console bind a port whose old connections still linger.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: console port %d: %s", port, strerror(errno));
    close(fd);
    removeToken();
    QTR1_RETURN(false);
  }
  _listenFd = fd;
  _port = ntohs(addr.sin_port);
  _stopping = false;
  // Started only after _listenFd and _stopping are set, which the loop reads from its first turn.
  _acceptor = std::thread([this] { acceptLoop(); });
  QTR1_TRACE_IF(QTR1_FLOW, "Console listening on 127.0.0.1:%d, token in <%s>", _port,
                _tokenFile.c_str());
  QTR1_RETURN(true);
}

// The acceptor is joined first, so no connection can be admitted while the list is taken. Shutting
// each socket, together with serve's 100 ms checks of _stopping, lets each thread be joined before
// its descriptor is closed.
void Console::stop() {
  if (_listenFd < 0) return;
  _stopping = true;
  if (_acceptor.joinable()) _acceptor.join();
  std::vector<Connection> connections;
  {
    std::lock_guard<std::mutex> g(_mu);
    connections.swap(_connections);
  }
  for (auto& c : connections) {
    shutdown(c.fd, SHUT_RDWR);  // wakes a blocked read or write
    c.thread.join();
    close(c.fd);
  }
  close(_listenFd);
  _listenFd = -1;
  _port = 0;
  removeToken();
}

// Callers hold _mu. Only threads that have set their done flag are joined, so this never waits on
// a running connection.
void Console::reapLocked() {
  for (size_t i = 0; i < _connections.size();) {
    if (_connections[i].done->load()) {
      _connections[i].thread.join();
      close(_connections[i].fd);
      _connections.erase(_connections.begin() + i);
    } else {
      i++;
    }
  }
}

// A connection that has not sent its AUTH line yet; the acceptor's alone.
struct Console::Pending {
  int fd;
  std::string buffer;
  std::chrono::steady_clock::time_point deadline;
};

// Runs on the acceptor thread under _mu. rest holds whatever the peer sent after its AUTH line,
// which serve handles before reading more. "OK\n" is the answer to AUTH.
void Console::admit(int fd, std::string rest) {
  std::lock_guard<std::mutex> g(_mu);
  reapLocked();
  if (_connections.size() >= static_cast<size_t>(kMaxConnections)) {
    refuse(fd, "ERR too many console connections\n");
    return;
  }
  // A fresh connection's send buffer always holds these three bytes.
  if (send(fd, "OK\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT) != 3) {
    close(fd);
    return;
  }
  timeval tv{5, 0};  // a peer that stops reading cannot hold a thread for ever
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Shared by the thread, which sets it as serve returns, and by reapLocked, which reads it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  _connections.push_back({std::thread([this, fd, done, rest = std::move(rest)]() mutable {
                            serve(fd, std::move(rest));
                            done->store(true);
                          }),
                          fd, done});
}

void Console::acceptLoop() {
  QTR1_FUNCTION("Console::acceptLoop");
  using Clock = std::chrono::steady_clock;
  // Kept oldest first, so pending.front() is the one pushed out when the list is full.
  std::vector<Pending> pending;  // oldest first
  std::vector<pollfd> fds;
  char chunk[4096];
  while (!_stopping) {
    fds.assign(1, pollfd{_listenFd, POLLIN, 0});
    // Wakes at least every 100 ms to see _stopping, or earlier at the nearest deadline.
    Clock::time_point wake = Clock::now() + std::chrono::milliseconds(100);
    for (const Pending& p : pending) {
      fds.push_back(pollfd{p.fd, POLLIN, 0});
      if (p.deadline < wake) wake = p.deadline;
    }
    const auto waitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    // One extra millisecond, because the count is rounded down. Example: 99.6 ms left gives 99,
    // and poll then waits 100 ms, so it never wakes just before the deadline.
    int n = poll(fds.data(), fds.size(), waitMs > 0 ? static_cast<int>(waitMs) + 1 : 0);
    if (n < 0 && errno != EINTR) break;
    // What has arrived is read before any newcomer can push a connection
    // out: an AUTH line already sent is never lost to a flood.
    const Clock::time_point now = Clock::now();
    std::vector<Pending> kept;
    for (size_t i = 0; i < pending.size(); i++) {
      Pending& p = pending[i];
      bool ended = false;
      // fds[i + 1] belongs to pending[i], since fds was built from pending in the same order and
      // pending is unchanged until the swap.
      if (n > 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t got = recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
          p.buffer.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          close(p.fd);  // gone before it said anything
          continue;
        }
      }
      // Checked even on a turn without new data, so a deadline or a complete line is handled
      // without waiting for more input.
      const size_t nl = p.buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = p.buffer.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ended = true;
        if (consoleAuthLine(line, _token)) {
          admit(p.fd, p.buffer.substr(nl + 1));
        } else {
          // Nothing of the line is traced: it may be a mistyped token.
          refuse(p.fd, kNotAuthorised);
          QTR1_TRACE_IF(QTR1_ERROR,
                        "Error: console connection closed: its first line is not AUTH with the token");
        }
      } else if (p.buffer.size() > kMaxLine) {
        ended = true;
        refuse(p.fd, kNotAuthorised);
        QTR1_TRACE_IF(QTR1_ERROR,
                      "Error: console connection closed: its first line is not AUTH with the token");
      } else if (now >= p.deadline) {
        ended = true;
        refuse(p.fd, kNotAuthorised);
        QTR1_TRACE_IF(QTR1_ERROR, "Error: console connection closed: no AUTH line within %d s",
                      _authSeconds);
      }
      if (!ended) kept.push_back(std::move(p));
    }
    pending.swap(kept);
    if (n > 0 && (fds[0].revents & POLLIN)) {
      // A few at a time, so that the waiting ones are read between them.
      for (int k = 0; k < kMaxPending && !_stopping; k++) {
        int fd = accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        // A full list makes room by refusing the oldest waiting connection.
        if (pending.size() >= static_cast<size_t>(kMaxPending)) {
          refuse(pending.front().fd, kNotAuthorised);
          pending.erase(pending.begin());
          QTR1_TRACE_IF(QTR1_ERROR,
                        "Error: console connection closed: it gave way to a newer one before its "
                        "AUTH line");
        }
        pending.push_back(Pending{fd, std::string(), Clock::now() + std::chrono::seconds(_authSeconds)});
      }
    }
  }
  // Connections still waiting at the end are closed without an answer.
  for (const Pending& p : pending) close(p.fd);
  QTR1_RETURN_VOID();
}

// Lines are answered one at a time, in the order they came. The loop ends when a send falls short,
// the peer closes or fails, _stopping is set, or after SHUTDOWN.
void Console::serve(int fd, std::string buffer) {
  QTR1_FUNCTION("Console::serve");
  bool discarding = false;
  char chunk[4096];
  for (;;) {
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      // After an overlong line has been answered with an error, the rest of it up to its newline
      // is dropped.
      if (discarding) {
        discarding = false;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bool shutdownAfter = false;
      std::string answer = executeConsoleLine(line, &shutdownAfter);
      size_t sent = 0;
      while (sent < answer.size()) {
        ssize_t w = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        // A send that fails, or times out after the 5 s set in admit, ends the connection.
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
      }
      // The answer has been sent before _shutdown is called, and this connection reads no further
      // lines.
      if (shutdownAfter) {
        _shutdown();
        QTR1_RETURN_VOID();
      }
      if (sent < answer.size()) QTR1_RETURN_VOID();
    }
    // Checked only after every complete line is answered, so the buffer then holds one unfinished
    // line.
    if (buffer.size() > kMaxLine) {
      const std::string answer = err("line longer than " + std::to_string(kMaxLine) + " bytes");
      (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      buffer.clear();
      discarding = true;
    }
    ssize_t got = 0;
    // Polls in 100 ms steps, so stop is noticed even on an idle connection.
    while (!_stopping) {
      pollfd p{fd, POLLIN, 0};
      int n = poll(&p, 1, 100);
      if (n == 0 || (n < 0 && errno == EINTR)) continue;
      got = n < 0 ? -1 : recv(fd, chunk, sizeof chunk, 0);
      break;
    }
    if (_stopping || got <= 0) break;
    buffer.append(chunk, static_cast<size_t>(got));
  }
  QTR1_RETURN_VOID();
}

}  // namespace ygw

// Gives "NAME=value" for each column, separated by tabs. A column outside the row shows as a bare
// "NAME=". Example: offset 4, length 2 in a 5-byte row ends at 6, beyond 5. INT4 and INT2 columns
// are read as signed little-endian integers, and every other column as escaped, trimmed text.
std::string YGW_FormatRow(const YGW_TableDesc& desc, const std::string& row) {
  std::string out;
  for (size_t i = 0; i < desc.columns.size(); i++) {
    const YGW_ColumnDesc& c = desc.columns[i];
    if (i) out += '\t';
    out += c.name + "=";
    if (c.offset < 0 || c.length <= 0 || static_cast<size_t>(c.offset + c.length) > row.size())
      continue;
    const char* field = row.data() + c.offset;
    if (c.type == OGX_COLUMN_INT4 || c.type == OGX_COLUMN_INT2)
      out += std::to_string(ygw::readInteger(field, c.length));
    else
      out += ygw::escapeRowText(field, static_cast<size_t>(c.length));
  }
  return out;
}
