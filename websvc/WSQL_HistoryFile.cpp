#include "WSQL_HistoryFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <ctime>

#include "qkv1.h"
#include "qsf1.h"
#include "qtr1.h"

QTR1_UNIT("websvc", "07.144");

const char WSQL_SNAP_FILE[] = "yszsnap";
const char WSQL_SNAP_METAFILE[] = "yszsnap.hdr";
const char WSQL_SNAP_DESCRIPTION[] =
    "SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)";

namespace {

// Replaces `name` with `length` bytes through a temporary beside it, so
// that a kill or a full disk leaves the earlier file whole. A name that is
// a link or not a regular file is refused and left as it is.
int writeWhole(const char* name, const char* data, size_t length, mode_t mode) {
  QTR1_FUNCTION("writeWhole");
  struct stat st;
  bool refused = lstat(name, &st) == 0 && !S_ISREG(st.st_mode);
  if (refused) errno = S_ISLNK(st.st_mode) ? ELOOP : QSF1_ENOTREGULAR;
  if (refused || !QSF1_ReplaceFile(name, std::string(data, length), mode)) {
    const int err = errno;
    QTR1_TRACE_IF(QTR1_ERROR, "Error writing \"%s\" - %d\\\"%s\"", name, err, QSF1_ErrorText(err));
    QTR1_RETURN(8);
  }
  QTR1_RETURN(0);
}

}  // namespace

int WSQL_WriteHistoryMetafile() {
  // The column description: no secret, read by the warehouse's readers.
  return writeWhole(WSQL_SNAP_METAFILE, WSQL_SNAP_DESCRIPTION, std::strlen(WSQL_SNAP_DESCRIPTION), 0644);
}

std::vector<char> WSQL_BuildSnapshotRecord(const char* userid, const char* output,
                                           size_t outputLength) {
  std::vector<char> record(WSQL_SNAP_RECORD, ' ');
  char* r = record.data();
  std::memset(r + WSQL_SNAP_USERID, 0, WSQL_SNAP_USERID_LENGTH);
  if (userid != nullptr)
    std::memcpy(r + WSQL_SNAP_USERID, userid, strnlen(userid, WSQL_SNAP_USERID_LENGTH));
  const time_t now = QKV1_GetTime();
  struct tm local;
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%03d%02d%02d%02d%02d%02d%03d", local.tm_year % 1000,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0);
  std::memcpy(r + WSQL_SNAP_WRITETIME, stamp, WSQL_SNAP_WRITETIME_LENGTH);
  if (output == nullptr || outputLength == 0) {
    r[WSQL_SNAP_XMLDATA] = '\0';
  } else {
    std::memcpy(r + WSQL_SNAP_XMLDATA, output,
                outputLength < WSQL_SNAP_XMLDATA_LENGTH ? outputLength : WSQL_SNAP_XMLDATA_LENGTH);
  }
  return record;
}

int WSQL_WriteHistoryData(const std::vector<char>& record) {
  // An export's output, as private as an export file.
  return writeWhole(WSQL_SNAP_FILE, record.data(), record.size(), 0600);
}
