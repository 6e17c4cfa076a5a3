// The user-interface library over stdio, termios and the SOAP client.
#include "ycz.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("ycz", "06.10");

namespace {

// Process-wide result of the token check, 0 until setUserAuthorization stores another value;
// getUserAuthorization only reads it.
unsigned char authorizedFlag = 0;

// Copies the text with its terminating nul into malloc'd memory that C callers can free; yields
// null when malloc fails, which the text helpers turn into their return value 1.
char* dup(const std::string& s) {
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (p != nullptr) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// The prompt goes to standard error so standard output stays free for results. Echo is turned off
// only when hiding is asked, stdin is a terminal and its settings could be read; the same
// condition decides the restore and the newline written afterwards. Characters past max are read
// and dropped up to the newline, so the next read starts on the next line: max 6 on
// "se&cret-too-long" keeps "se&cre".
char* readLine(const char* prompt, int max, bool hide) {
  fputs(prompt, stderr);
  fflush(stderr);
  termios saved{};
  bool hidden = hide && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (hidden) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  int c;
  while ((c = fgetc(stdin)) != EOF && c != '\n') {
    if (static_cast<int>(line.size()) < max) line += static_cast<char>(c);
  }
  // Removes one trailing carriage return so a CR LF line gives the same text as an LF line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (hidden) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputc('\n', stderr);
  }
  return dup(line);
}

}  // namespace

// Built-ins are accepted before the command file is opened, so they work without one. Only the
// first line whose name matches counts. Each required option is looked up among argv[2..] without
// regard to case, its last occurrence winning, and the word after it is its value whatever it is.
// Example: "addthing -v b -n" has "-n" at index 4 of 5, nothing follows it, and 002E@1@-n comes
// back.
int inputValidation(int argc, char** argv, char** output) {
  QTR1_FUNCTION("inputValidation");
  *output = nullptr;
  if (argc < 2 || argv[1] == nullptr) {
    *output = dup("016E@0");
    QTR1_RETURN(YCZ_NO_SUBCOMMAND);
  }
  std::string sub = lower(argv[1]);
  if (sub == "help" || sub == "login" || sub == "logout") QTR1_RETURN(YCZ_VALID);
  const char* folder = QKV1_GetEnv("YCZFILEPATH");
  // An unset YCZFILEPATH makes the path "/yczcommands.txt" at the root.
  std::string path = std::string(folder != nullptr ? folder : "") + "/yczcommands.txt";
  std::ifstream in(path);
  if (!in) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: cannot read the command file [%s]", path.c_str());
    *output = dup("014E@1@" + path);
    QTR1_RETURN(YCZ_NO_COMMAND_FILE);
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, library, function, option;
    // Blank lines, "#" lines and other subcommands are skipped; a file without a matching line
    // ends in "@@".
    if (!(words >> name) || name[0] == '#' || lower(name) != sub) continue;
    words >> library >> function;
    while (words >> option) {
      int at = -1;
      for (int i = 2; i < argc; ++i)
        if (strcasecmp(argv[i], option.c_str()) == 0) at = i;
      if (at < 0) {
        *output = dup("015E@1@" + option);
        QTR1_RETURN(YCZ_MISSING_OPTION);
      }
      if (at + 1 >= argc) {
        *output = dup("002E@1@" + option);
        QTR1_RETURN(YCZ_OPTION_NO_VALUE);
      }
    }
    // A line with only a name, or with library "-", still gives YCZ_VALID but leaves *output null.
    if (!library.empty() && library != "-" && !function.empty())
      *output = dup(library + "@" + function);
    QTR1_RETURN(YCZ_VALID);
  }
  *output = dup("@@");
  QTR1_RETURN(YCZ_UNKNOWN_SUBCOMMAND);
}

void displayMsg(const char* id, char** args, const char* file, int, int argc, int) {
  std::string line = id != nullptr ? id : "";
  line += '\t';
  line += file != nullptr ? file : "-";
  for (int i = 0; i < argc; ++i) {
    line += '\t';
    line += (args != nullptr && args[i] != nullptr) ? args[i] : "";
  }
  line += '\n';
  // The stream follows the id's last letter; a null or empty id always goes to standard output.
  bool problem = !line.empty() && id != nullptr && strlen(id) >= 1 &&
                 (id[strlen(id) - 1] == 'E' || id[strlen(id) - 1] == 'W');
  FILE* out = problem ? stderr : stdout;
  fputs(line.c_str(), out);
  fflush(out);
}

char* getUserName(int max, int /*flags*/) { return readLine("User name: ", max, false); }
char* getPassword(int max) { return readLine("Password: ", max, true); }

int ToLower(const char* text, char** lowered) {
  *lowered = nullptr;
  if (text == nullptr) return 1;
  *lowered = dup(lower(text));
  return *lowered != nullptr ? 0 : 1;
}

void setUserAuthorization(unsigned char authorized) { authorizedFlag = authorized; }
unsigned char getUserAuthorization() { return authorizedFlag; }

// Nine is the length of "<![CDATA["; when no "]]>" follows, the whole text is copied, so
// "<![CDATA[open" comes back unchanged.
int fillWithCDATA(const char* text, char** out) {
  *out = nullptr;
  if (text == nullptr) return 1;
  const char* start = strstr(text, "<![CDATA[");
  const char* end = start != nullptr ? strstr(start + 9, "]]>") : nullptr;
  *out = (start != nullptr && end != nullptr) ? dup(std::string(start + 9, end)) : dup(text);
  return *out != nullptr ? 0 : 1;
}

int translateWhitsSpace(const char* text, char** out) {
  *out = nullptr;
  if (text == nullptr) return 1;
  std::string s;
  for (const char* p = text; *p != '\0'; ++p) {
    // Only a CR directly before LF is dropped; a lone CR stays, so "a\r\nb\tc\rd" becomes "a\nb
    // c\rd".
    if (*p == '\r' && p[1] == '\n') continue;
    s += *p == '\t' ? ' ' : *p;
  }
  *out = dup(s);
  return *out != nullptr ? 0 : 1;
}

int issueSoapRequest(ConnectionRecord* connection, char* /*handlerBuffer*/, char* batch,
                     int* lastSendStatus, char** responseSlot) {
  QTR1_FUNCTION("issueSoapRequest");
  // *responseSlot must be null or malloc'd, because it is freed before anything is sent.
  free(*responseSlot);
  *responseSlot = nullptr;
  *lastSendStatus = 0;
  std::string url = std::string(connection->protocol != nullptr ? connection->protocol : "") +
                    (connection->host != nullptr ? connection->host : "") + ":" +
                    (connection->port != nullptr ? connection->port : "") + "//zhx/soap";
  std::string answers;
  int rc = 0;
  const char* cursor = batch != nullptr ? batch : "";
  static const char kOpen[] = "<request>";
  static const char kClose[] = "</request>";
  // Each element is sent from its "<request>" through its "</request>", text between elements
  // being skipped; an opening tag with no closing one ends the loop without a post, leaving rc at
  // the previous post's result.
  while (const char* start = strstr(cursor, kOpen)) {
    const char* end = strstr(start, kClose);
    if (end == nullptr) break;
    end += sizeof kClose - 1;
    char* response = nullptr;
    size_t length = 0;
    rc = YSZ1_HTTPRequest(url.c_str(), start, static_cast<size_t>(end - start), &response,
                          &length, &connection->params);
    // The answer is kept even when the post failed, so it ends the concatenation that the caller
    // receives.
    if (response != nullptr) answers.append(response, length);
    free(response);
    *lastSendStatus = rc;
    if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: request to [%s] failed with %d", url.c_str(), rc);
      break;
    }
    cursor = end;
  }
  *responseSlot = dup(answers);
  QTR1_RETURN(rc);
}
