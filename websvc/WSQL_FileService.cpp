#include "WSQL_FileService.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "WSQL_Server.h"
#include "qkv1.h"
#include "qsf1.h"
#include "qtr1.h"
#include "textUtils.h"

QTR1_UNIT("websvc", "06.10");

namespace {

struct Media {
  const char* extension;
  uint16_t length;
  int code;
};

const Media kMedia[] = {
    {"htm", 3, 6}, {"html", 4, 6}, {"txt", 3, 2}, {"kpl", 3, 2}, {"xml", 3, 17}, {"xsl", 3, 17},
    {"xul", 3, 17}, {"wsdl", 4, 17}, {"css", 3, 16}, {"pdf", 3, 60}, {nullptr, 0, 44},
};

const int kStatusBadRequest = 0x7C4C8016;
const int kStatusUnavailable = 0x5C4C8002;
const int kHeaderLastModified = 18;

const char* setting(const char* name, const char* fallback) {
  const char* v = QKV1_GetEnv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// A file part that could leave the directory or name a hidden file: a
// component that starts with "." (so "." and ".." too) or a backslash.
bool illegal(const std::string& part) {
  if (part.find('\\') != std::string::npos || part.find("..") != std::string::npos) return true;
  size_t at = 0;
  while (at <= part.size()) {
    size_t end = part.find('/', at);
    if (end == std::string::npos) end = part.size();
    if (end > at && part[at] == '.') return true;
    at = end + 1;
  }
  return false;
}

// `relative` below `directory`, each component matched exactly or else
// without regard to case (the first such name in byte order).
std::string resolve(const std::string& directory, const std::string& relative) {
  std::string path = directory;
  size_t at = 0;
  while (at < relative.size()) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    std::string component = relative.substr(at, end - at);
    at = end + 1;
    if (component.empty()) continue;
    std::string exact = path + "/" + component;
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) {
      path = exact;
      continue;
    }
    std::vector<std::string> matches;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (strcasecmp(e->d_name, component.c_str()) == 0) matches.push_back(e->d_name);
      closedir(d);
    }
    if (matches.empty()) return exact;  // missing: opening it fails
    std::sort(matches.begin(), matches.end());
    path += "/" + matches.front();
  }
  return path;
}

// True when `path` (existing) lies inside `directory`.
bool inside(const std::string& directory, const std::string& path) {
  char base[PATH_MAX], real[PATH_MAX];
  if (realpath(directory.c_str(), base) == nullptr || realpath(path.c_str(), real) == nullptr) return false;
  size_t n = strlen(base);
  return strncmp(real, base, n) == 0 && (real[n] == '/' || (n == 1 && base[0] == '/'));
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void notFound(WSQL_HttpRequest* request, const std::string& part) {
  request->parseQueryString();
  const char* xsl = request->lookup("xsl");
  if (xsl != nullptr) {
    (void)request->addXSLReference(xsl);
    request->writeXMLHeader(0, nullptr);
    request->appendText("<REQUEST>\n<PARMS>\n<error>Not found</error>\n</PARMS>\n</REQUEST>\n");
  } else {
    request->writeHeaders(0, 6, 0, 0, nullptr);
    std::string shown = escaped(part);
    request->appendText(("<HTML><HEAD><TITLE>File " + shown + " not found</TITLE></HEAD><BODY><H3>File <EM>" +
                         shown + "</EM> not found</H3> </BODY></HTML>")
                            .c_str());
  }
  request->flush();
}

}  // namespace

int WSQL_MediaType(const char* name) {
  const char* dot = strchr(name, '.');
  if (dot == nullptr) return 2;
  const char* extension = dot + 1;
  size_t length = strlen(extension);
  const Media* m = kMedia;
  for (; m->extension != nullptr; ++m)
    if (m->length == length && QKV1_Match(m->extension, extension, length) == 0) return m->code;
  return m->code;
}

int serveFile(WSQL_HttpRequest* request, WSQL_Hub* hub) {
  QTR1_FUNCTION("serveFile");
  std::string path = request->getPathInfo() != nullptr ? request->getPathInfo() : "";
  QTR1_TRACE_IF(QTR1_FLOW, "Serving file with path info = %s", path.c_str());
  for (char& c : path) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string part;
  const char* service = hub != nullptr ? hub->getServiceName() : "";
  size_t match = path.find(service != nullptr ? service : "");
  size_t slash = match != std::string::npos ? path.find('/', match) : std::string::npos;
  part = slash != std::string::npos ? path.substr(slash) : setting("YSZ_DEFAULTFILE", "/yszhsoap.htm");
  part.erase(0, 1);
  const bool hubList = part == "yszxhubs.xml";
  if (hubList) part = setting("YSZ_HUB_FILE", "yszxhubs.xml");
  if (illegal(part)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Illegal filename specified: %s", part.c_str());
    request->writeErrorPage(kStatusBadRequest, "Illegal filename specified", 0, kStatusBadRequest);
    QTR1_RETURN(0);
  }
  if (part.empty()) part = "default.htm";
  std::string directory = WSQL_GetDirectory();
  std::string full;
  try {
    full = resolve(directory, part);
  } catch (const std::bad_alloc&) {
    request->writeErrorPage(kStatusUnavailable, "Unable to allocate memory for filename.", 0, kStatusUnavailable);
    QTR1_RETURN(0);
  }
  FILE* file = nullptr;
  struct stat st;
  bool regular = stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    if (!inside(directory, full)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Illegal filename specified: %s", part.c_str());
      request->writeErrorPage(kStatusBadRequest, "Illegal filename specified", 0, kStatusBadRequest);
      QTR1_RETURN(0);
    }
    file = fopen(full.c_str(), "rb");
  }
  // Only what others may read is published (an export, written for its
  // owner alone, never is); the hub list is served under its own name.
  if (file != nullptr && !hubList && (fstat(fileno(file), &st) != 0 || (st.st_mode & S_IROTH) == 0)) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Not published (others may not read it): %s", full.c_str());
    fclose(file);
    file = nullptr;
  }
  if (file == nullptr) {
    QTR1_TRACE_IF(QTR1_DETAIL, "No such file: %s", full.c_str());
    notFound(request, part);
    QTR1_RETURN(0);
  }
  WSQL_HeaderOption option{kHeaderLastModified, nullptr, 0};
  char stamp[64] = "";
  int options = 0;
  long size = 0;
  if (fstat(fileno(file), &st) == 0) {
    size = static_cast<long>(st.st_size);
    struct tm utc;
    gmtime_r(&st.st_mtime, &utc);
    strftime(stamp, sizeof(stamp), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    option.value = stamp;
    option.length = static_cast<int>(strlen(stamp));
    options = 1;
  }
  int media = WSQL_MediaType(part.c_str());
  QTR1_TRACE_IF(QTR1_DETAIL, "Serving file: %s, size=%ld, media=%d", full.c_str(), size, media);
  request->writeHeaders(0, media, static_cast<int>(size), options, options != 0 ? &option : nullptr);
  TextBuffer* buffer = request->getResponse();
  if (options != 0 && request->sendFile(file, size)) {
    // Sent from the file as the client reads it: no copy per connection.
    QTR1_TRACE_IF(QTR1_DETAIL, "finished file: %s Sent %ld bytes", part.c_str(), size);
  } else if (buffer != nullptr && buffer->getData() != nullptr && buffer->getCapacity() > 1) {
    buffer->clear();
    size_t chunk = buffer->getCapacity() - 1;
    long sent = 0;
    for (;;) {
      size_t n = fread(buffer->getData(), 1, chunk, file);
      if (n == 0) break;
      int length = static_cast<int>(n);
      (void)request->writeClient(buffer->getData(), &length);
      sent += static_cast<long>(n);
      if (n == chunk) {
        QTR1_TRACE_IF(QTR1_DETAIL, "file: %s Sent %ld bytes", part.c_str(), sent);
      } else {
        QTR1_TRACE_IF(QTR1_DETAIL, "finished file: %s Sent %ld bytes", part.c_str(), sent);
        break;
      }
    }
    buffer->clear();
  }
  fclose(file);
  QTR1_RETURN(0);
}

WSQL_File::WSQL_File(const char* name, int mode) : mode(mode), fileName(dupText(name != nullptr ? name : "")) {
  QTR1_FUNCTION("WSQL_File");
  memset(fullPath, 0, sizeof(fullPath));
  QTR1_TRACE_IF(QTR1_DETAIL, "File %s", fileName != nullptr ? fileName : "");
}

WSQL_File::~WSQL_File() {
  discard();
  free(fileName);
}

int WSQL_File::open(WSQL_HttpRequest* response) {
  QTR1_FUNCTION("WSQL_File::open");
  bytesWritten = 0;
  failed = false;
  if (mode != READ && mode != WRITE) QTR1_RETURN(6);
  discard();
  if (fileName != nullptr && mode == READ) {
    file = QSF1_OpenStream(fileName, "r");
  } else if (fileName != nullptr) {
    // Never through a link planted at the name, and only over a regular
    // file; the rename at close replaces whatever the name then is.
    struct stat st;
    if (lstat(fileName, &st) == 0 && !S_ISREG(st.st_mode))
      errno = S_ISLNK(st.st_mode) ? ELOOP : QSF1_ENOTREGULAR;
    else
      file = QSF1_CreateTemporaryStream(fileName, temporary, "w", WSQL_EXPORT_MODE);
  }
  if (file == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "File Export check: unable to open %s, errno=%d", fileName != nullptr ? fileName : "",
                  errno);
    if (response != nullptr) (void)response->setRequestError(WSQL_CLIENT_ERROR, "Unable to open file.", fileName, 5);
    QTR1_RETURN(5);
  }
  QTR1_RETURN(0);
}

int WSQL_File::write(const void* data, uint32_t length, WSQL_HttpRequest* response) {
  if (file == nullptr) return 0;
  size_t n = fwrite(data, 1, length, file);
  bytesWritten += static_cast<uint32_t>(n);
  if (n != length) {
    failed = true;
    if (response != nullptr) (void)response->setRequestError(WSQL_SERVER_ERROR, "Error writing to file.", fileName, 8);
    return 8;
  }
  return 0;
}

void WSQL_File::discard() {
  if (file == nullptr) return;
  if (mode == WRITE)
    QSF1_DiscardTemporaryStream(file, temporary);
  else
    fclose(file);
  file = nullptr;
  temporary.clear();
}

int WSQL_File::close(WSQL_HttpRequest* response) {
  QTR1_FUNCTION("WSQL_File::close");
  if (file == nullptr) QTR1_RETURN(0);
  if (mode != WRITE) {
    fclose(file);
    file = nullptr;
    QTR1_RETURN(0);
  }
  if (failed) {
    discard();
    QTR1_RETURN(8);
  }
  FILE* written = file;
  file = nullptr;
  const bool committed = QSF1_CommitTemporaryStream(written, temporary, fileName);
  const int error = errno;
  temporary.clear();
  if (!committed) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error writing %s: %s", fileName, QSF1_ErrorText(error));
    if (response != nullptr) (void)response->setRequestError(WSQL_SERVER_ERROR, "Error writing to file.", fileName, 8);
    QTR1_RETURN(8);
  }
  QTR1_RETURN(0);
}
