// The warehouse export: a folder per hub, records appended per table.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qkv1.h"
#include "qsf1.h"
#include "qtr1.h"
#include "ywh.h"

QTR1_UNIT("ywh", "06.10");

namespace {

bool plainName(const char* name) {
  return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool readAll(const std::string& from, std::string* text) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text->append(buffer, n);
  const bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

// Appends all of `from` to `to` (created with `mode`, never through a
// link); a failed append is cut back, so that no part of a record stays.
bool appendFile(const std::string& from, const std::string& to, mode_t mode) {
  std::string text;
  if (!readAll(from, &text)) return false;
  int fd = QSF1_Open(to.c_str(), O_WRONLY | O_CREAT | O_APPEND, mode);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  const off_t before = ok ? st.st_size : 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  if (!ok) {
    const int error = errno;
    (void)ftruncate(fd, before);
    errno = error;
  }
  ::close(fd);
  return ok;
}

// Replaces `to` with a whole copy of `from`.
bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::string text;
  return readAll(from, &text) && QSF1_ReplaceFile(to, text, mode);
}

}  // namespace

int YWH_ExportHistory(uint32_t /*flags*/, const char* table, uint32_t, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t, const char* hubName, uint32_t, uint32_t,
                      uint32_t, const char* /*names*/, uint32_t, uint32_t) {
  QTR1_FUNCTION("YWH_ExportHistory");
  const char* warehouse = QKV1_GetEnv("YWH_WAREHOUSE_DIR");
  if (warehouse == nullptr || *warehouse == '\0') {
    QTR1_TRACE_IF(QTR1_ERROR, "YWH_WAREHOUSE_DIR is not set: no warehouse");
    QTR1_RETURN(YWH_BAD_ARGUMENT);
  }
  if (!plainName(table) || !plainName(hubName)) QTR1_RETURN(YWH_BAD_ARGUMENT);
  const std::string data = table;
  const std::string header = data + ".hdr";
  struct stat st, headerSt;
  if (stat(data.c_str(), &st) != 0 || stat(header.c_str(), &headerSt) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to read \"%s\" or its meta-file - %d", table, errno);
    QTR1_RETURN(YWH_FILE_ERROR);
  }
  const std::string folder = std::string(warehouse) + "/" + hubName;
  if (mkdir(folder.c_str(), 0755) == 0) {
    (void)chmod(folder.c_str(), 0755);  // whatever the umask
  } else if (errno != EEXIST) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to create \"%s\" - %d", folder.c_str(), errno);
    QTR1_RETURN(YWH_FILE_ERROR);
  }
  // The records are an export's output, as private as an export file; the
  // meta-file only describes their columns.
  if (!appendFile(data, folder + "/" + data, 0600) ||
      !copyFile(header, folder + "/" + header, 0644)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to export \"%s\" to \"%s\" - %d", table, folder.c_str(),
                  errno);
    QTR1_RETURN(YWH_FILE_ERROR);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Exported \"%s\" (%ld bytes) to \"%s\"", table, (long)st.st_size,
                folder.c_str());
  QTR1_RETURN(YWH_OK);
}
