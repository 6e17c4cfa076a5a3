// The target of a static-file request as the web service's listener hands
// it on: the path %XX-decoded, the query after "?" apart. Served from a web
// folder that holds a few files, a sub-folder and links that lead out of it,
// beside a file outside it. What must hold: nothing outside the web folder
// is ever served (its marker never shows), a served file comes whole, and
// every request gets one answer.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>

#include "MemoryHttpRequest.h"
#include "WSQL_FileService.h"
#include "WSQL_Hub.h"
#include "WSQL_Server.h"
#include "fuzzTarget.h"
#include "qtr1.h"

const size_t kFuzzMaxInput = 4096;
const char kFuzzTargetName[] = "static_file";

namespace {

const char kOutside[] = "OUTSIDE-THE-WEB-FOLDER";

struct WebFolder {
  WebFolder() {
    char pattern[] = "/tmp/staticfuzzXXXXXX";
    root = mkdtemp(pattern) != nullptr ? pattern : "";
    web = root + "/HTML";
    mkdir(web.c_str(), 0700);
    mkdir((web + "/Docs").c_str(), 0700);
    put(root + "/secret.txt", kOutside);
    put(root + "/yszxhubs.xml", kOutside);
    put(web + "/default.htm", "<HTML>default</HTML>");
    put(web + "/yszhsoap.htm", "<HTML>soap page</HTML>");
    put(web + "/yszxhubs.xml", "<ENTERPRISE/>");
    put(web + "/Docs/Guide.TXT", "guide");
    put(web + "/.hidden", kOutside);
    (void)!symlink("../secret.txt", (web + "/link.txt").c_str());
    (void)!symlink("..", (web + "/up").c_str());
    (void)!symlink("/etc", (web + "/Docs/etc").c_str());
    setenv("YSZ_DIRECTORY", web.c_str(), 1);
    for (const char* name : {"YSZ_HUB_FILE", "YSZ_DEFAULTFILE"}) unsetenv(name);
    WSQL_FixDirectory();
    if (getenv("QTR1_TRACE") == nullptr) {
      setenv("QTR1_TRACE", "0", 1);
      QTR1_Reload();
    }
  }
  ~WebFolder() {
    if (!root.empty()) (void)!system(("rm -rf '" + root + "'").c_str());
  }
  static void put(const std::string& path, const std::string& text) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
  }
  std::string root, web;
};

// The path as the HTTP library hands it on: %XX decoded.
std::string decoded(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out.substr(0, out.find('\0'));
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  static WebFolder folder;
  static WSQL_Hub hub("HUB", "soap", "alias", nullptr);
  std::string path(reinterpret_cast<const char*>(data), size);
  path = path.substr(0, path.find('\0'));
  // What follows "?" is the query string, not the path.
  std::string query;
  size_t mark = path.find('?');
  if (mark != std::string::npos) {
    query = path.substr(mark + 1);
    path.erase(mark);
  }
  MemoryHttpRequest http(query);
  http.pathInfo = decoded(path);
  int status = serveFile(&http, &hub);
  if (status != 0) {
    *failure = "serveFile returned " + std::to_string(status);
    return false;
  }
  // The not-found page names what was asked for: the marker counts only when
  // the input did not bring it.
  if (http.body.find(kOutside) != std::string::npos &&
      (std::string(reinterpret_cast<const char*>(data), size) + decoded(query) + http.pathInfo).find(kOutside) ==
          std::string::npos) {
    *failure = "served a file outside the web folder for " + path;
    return false;
  }
  if (http.headers.empty() || http.body.empty()) {
    *failure = "no answer for " + path;
    return false;
  }
  const MemoryHttpRequest::Headers& h = http.headers.front();
  if (h.status == 0 && h.entityArgument > 0 && static_cast<size_t>(h.entityArgument) != http.body.size()) {
    *failure = "a file of " + std::to_string(h.entityArgument) + " bytes served as " +
               std::to_string(http.body.size());
    return false;
  }
  return true;
}
