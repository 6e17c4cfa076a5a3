// The warehouse export: a folder per hub, records appended per table.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qkv1.h"
#include "qtr1.h"
#include "ywh.h"

QTR1_UNIT("ywh", "06.10");

namespace {

bool plainName(const char* name) {
  return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Copies all of `from` to `to` opened with `mode` ("ab" or "wb").
bool copyFile(const std::string& from, const std::string& to, const char* mode) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(to.c_str(), mode);
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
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
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to create \"%s\" - %d", folder.c_str(), errno);
    QTR1_RETURN(YWH_FILE_ERROR);
  }
  if (!copyFile(data, folder + "/" + data, "ab") ||
      !copyFile(header, folder + "/" + header, "wb")) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to export \"%s\" to \"%s\" - %d", table, folder.c_str(),
                  errno);
    QTR1_RETURN(YWH_FILE_ERROR);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Exported \"%s\" (%ld bytes) to \"%s\"", table, (long)st.st_size,
                folder.c_str());
  QTR1_RETURN(YWH_OK);
}
