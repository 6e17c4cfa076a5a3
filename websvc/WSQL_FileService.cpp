/*
 * Serves files of the web-service folder to HTTP clients and provides WSQL_File, which reads a
 * file or writes one through a temporary that replaces the target only on a successful close.
 * serveFile maps the request path to a relative file part and refuses parts with backslashes, ".."
 * or components starting with a dot. openPublished then opens it component by component through
 * descriptors, never following links, and requires read access for others along the way unless the
 * hub list is served. The file goes out with a Last-Modified header, either through sendFile or in
 * chunks through the response buffer, with the media code chosen by WSQL_MediaType from the
 * extension.
 */
#include "WSQL_FileService.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Extension table entry; the null entry ends the table and holds the code for unknown extensions.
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

// An empty value counts as unset.
const char* setting(const char* name, const char* fallback) {
  const char* v = QKV1_GetEnv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// A file part that could leave the directory or name a hidden file: a
// component that starts with "." (so "." and ".." too) or a backslash.
bool illegal(const std::string& part) {
  // Example: "docs/a.htm" passes, while "docs/.x", "a..b" and "a\\b" are refused, since ".." is
  // refused anywhere in the part, not only as a whole component.
  if (part.find('\\') != std::string::npos || part.find("..") != std::string::npos) return true;
  size_t at = 0;
  while (at <= part.size()) {
    size_t end = part.find('/', at);
    if (end == std::string::npos) end = part.size();
    // An empty component, from "//" or a trailing slash, is skipped.
    if (end > at && part[at] == '.') return true;
    at = end + 1;
  }
  return false;
}

// What opening a file part below the web-service folder found.
enum class Found { kFile, kMissing, kIllegal };

// The entry of the open folder `folder` for `component`: the exact name,
// else the first name in byte order equal to it without regard to case.
// Empty when there is none.
std::string entryOf(int folder, const std::string& component) {
  struct stat st;
  // The exact name wins without a listing; a link is looked at, not followed.
  if (fstatat(folder, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return component;
  std::vector<std::string> matches;
  // closedir closes the descriptor it was given, so a duplicate is listed and `folder` stays open
  // for the caller.
  int listed = dup(folder);
  if (listed < 0) return std::string();
  DIR* d = fdopendir(listed);
  if (d == nullptr) {
    close(listed);
    return std::string();
  }
  while (dirent* e = readdir(d))
    if (strcasecmp(e->d_name, component.c_str()) == 0) matches.push_back(e->d_name);
  closedir(d);
  if (matches.empty()) return std::string();
  // Sorting fixes the choice when several names differ only in case, e.g. "A.htm" comes before
  // "a.htm".
  std::sort(matches.begin(), matches.end());
  return matches.front();
}

// Others may reach what `st` describes: a folder they may read and search,
// a file they may read.
bool reachableByOthers(const struct stat& st) {
  // Folders need read and search access for others, files only read access.
  const mode_t wanted = S_ISDIR(st.st_mode) ? (S_IROTH | S_IXOTH) : S_IROTH;
  return (st.st_mode & wanted) == wanted;
}

// Opens `relative` below `directory` one component at a time, each relative
// to the descriptor of the folder before it and never through a link, so a
// folder swapped for a link between two steps is refused, not followed. A
// file is published only when others could reach it on disk: it and every
// folder from `directory` down to it (the web-service folder included) are
// readable, and the folders searchable, by others; `anyMode` (the hub list)
// skips that. On kFile `*fd` is the open regular file.
Found openPublished(const std::string& directory, const std::string& relative, bool anyMode, int* fd) {
  QTR1_FUNCTION("openPublished");
  int folder = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) QTR1_RETURN(Found::kMissing);
  std::vector<std::string> components;
  // Empty components are dropped, so "a//b/" yields "a" and "b".
  for (size_t at = 0; at < relative.size();) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    if (end > at) components.push_back(relative.substr(at, end - at));
    at = end + 1;
  }
  Found found = Found::kMissing;
  struct stat st;
  // Reachability starts with the web-service folder itself.
  bool reachable = fstat(folder, &st) == 0 && reachableByOthers(st);
  for (size_t i = 0; i < components.size(); i++) {
    const bool last = i + 1 == components.size();
    const std::string name = entryOf(folder, components[i]);
    if (name.empty()) break;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    // A link anywhere on the path makes the part illegal rather than missing.
    if (S_ISLNK(st.st_mode)) {
      found = Found::kIllegal;
      break;
    }
    if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) break;
    // O_NONBLOCK on the final open keeps an entry swapped for a FIFO from blocking the open; it is
    // cleared once the file is known to be regular.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (last ? O_NONBLOCK : O_DIRECTORY);
    int next = openat(folder, name.c_str(), flags);
    if (next < 0) {
      if (errno == ELOOP) found = Found::kIllegal;
      break;
    }
    // What was opened is what was looked at, and of the kind expected.
    struct stat opened;
    // Device and inode must match what fstatat saw, so an entry replaced between fstatat and
    // openat is refused.
    if (fstat(next, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        (last ? !S_ISREG(opened.st_mode) : !S_ISDIR(opened.st_mode))) {
      close(next);
      break;
    }
    reachable = reachable && reachableByOthers(opened);
    close(folder);
    folder = next;
    if (!last) continue;
    if (!reachable && !anyMode) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Not published (others may not reach it): %s", relative.c_str());
      break;
    }
    if (fcntl(next, F_SETFL, fcntl(next, F_GETFL) & ~O_NONBLOCK) != 0) break;
    *fd = next;
    // The caller now owns the descriptor; -1 keeps the cleanup below from closing it.
    folder = -1;
    found = Found::kFile;
  }
  if (folder >= 0) close(folder);
  QTR1_RETURN(found);
}

// Escapes markup characters for the text of the not-found page.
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
  // With an xsl query parameter, the answer is an XML document referring to that stylesheet;
  // otherwise it is an HTML page naming the escaped part.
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
  // The extension starts after the first dot, so "a.b.htm" has extension "b.htm" and gets the
  // default code. A name with no dot gets the same code as txt.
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
  // The whole path is lower-cased, so the file part that is opened is lower case too.
  for (char& c : path) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string part;
  const char* service = hub != nullptr ? hub->getServiceName() : "";
  // The file part starts at the first slash after the service name: "/x/svc/pages/a.htm" with
  // service "svc" gives "pages/a.htm" once the leading slash is dropped. Without a match, the
  // default-file setting is used.
  size_t match = path.find(service != nullptr ? service : "");
  size_t slash = match != std::string::npos ? path.find('/', match) : std::string::npos;
  part = slash != std::string::npos ? path.substr(slash) : setting("YSZ_DEFAULTFILE", "/yszhsoap.htm");
  part.erase(0, 1);
  // YSZ_HUB_FILE may rename the hub list, which is served whatever its permissions; the
  // substituted name still goes through the illegal check.
  const bool hubList = part == "yszxhubs.xml";
  if (hubList) part = setting("YSZ_HUB_FILE", "yszxhubs.xml");
  if (illegal(part)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Illegal filename specified: %s", part.c_str());
    request->writeErrorPage(kStatusBadRequest, "Illegal filename specified", 0, kStatusBadRequest);
    QTR1_RETURN(0);
  }
  // A request naming only the folder, e.g. "/x/svc/", gets default.htm.
  if (part.empty()) part = "default.htm";
  int fd = -1;
  Found found = Found::kMissing;
  // openPublished builds strings and vectors, so running out of memory surfaces as bad_alloc.
  try {
    found = openPublished(WSQL_GetDirectory(), part, hubList, &fd);
  } catch (const std::bad_alloc&) {
    request->writeErrorPage(kStatusUnavailable, "Unable to allocate memory for filename.", 0, kStatusUnavailable);
    QTR1_RETURN(0);
  }
  if (found == Found::kIllegal) {
    QTR1_TRACE_IF(QTR1_ERROR, "Illegal filename specified: %s", part.c_str());
    request->writeErrorPage(kStatusBadRequest, "Illegal filename specified", 0, kStatusBadRequest);
    QTR1_RETURN(0);
  }
  FILE* file = found == Found::kFile ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    // When fdopen fails, the descriptor is still open and is closed here.
    if (fd >= 0) close(fd);
    QTR1_TRACE_IF(QTR1_DETAIL, "No such file: %s", part.c_str());
    notFound(request, part);
    QTR1_RETURN(0);
  }
  const std::string full = std::string(WSQL_GetDirectory()) + "/" + part;
  struct stat st;
  WSQL_HeaderOption option{kHeaderLastModified, nullptr, 0};
  char stamp[64] = "";
  int options = 0;
  long size = 0;
  // Without fstat there is no size and no Last-Modified header, and sendFile is not tried.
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
    // The reads go straight into the buffer's array without updating its length; clearing before
    // and after leaves it as empty text for the rest of the response.
    buffer->clear();
    // One byte stays free for the buffer's terminator. A read shorter than the chunk ends the
    // loop.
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

// fullPath starts zeroed, and the name is copied, so the caller's text need not outlive the
// object.
WSQL_File::WSQL_File(const char* name, int mode) : mode(mode), fileName(dupText(name != nullptr ? name : "")) {
  QTR1_FUNCTION("WSQL_File");
  memset(fullPath, 0, sizeof(fullPath));
  QTR1_TRACE_IF(QTR1_DETAIL, "File %s", fileName != nullptr ? fileName : "");
}

WSQL_File::~WSQL_File() {
  // A write stream that was never closed is discarded, so the target file stays as it was.
  discard();
  free(fileName);
}

int WSQL_File::open(WSQL_HttpRequest* response) {
  QTR1_FUNCTION("WSQL_File::open");
  // The counters restart with each open, and any stream from an earlier open is dropped first.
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
    // An existing name that is a link or not a regular file is refused, with errno set for the
    // trace.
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
  // Without an open stream, a write does nothing and returns 0.
  if (file == nullptr) return 0;
  size_t n = fwrite(data, 1, length, file);
  bytesWritten += static_cast<uint32_t>(n);
  if (n != length) {
    // The failure is remembered so that close discards the temporary instead of committing a
    // partial file.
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
  // The stream is detached before the commit, so neither discard nor the destructor touches it
  // again.
  file = nullptr;
  const bool committed = QSF1_CommitTemporaryStream(written, temporary, fileName);
  // errno is saved at once, since the clear and the trace may change it.
  const int error = errno;
  temporary.clear();
  if (!committed) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error writing %s: %s", fileName, QSF1_ErrorText(error));
    if (response != nullptr) (void)response->setRequestError(WSQL_SERVER_ERROR, "Error writing to file.", fileName, 8);
    QTR1_RETURN(8);
  }
  QTR1_RETURN(0);
}
