/*
 * Runs the export meta request once its sub-requests have produced output. parseXML chooses the
 * target: a warehouse element selects the history warehouse, otherwise a filename element,
 * possibly holding a date-time variable, selects a file. For a file, setupOutput expands and
 * checks the name and opens a WSQL_File, and processResults writes the output and closes it. For
 * the warehouse, processResults writes the snapshot history record and calls the warehouse export
 * with the hub and warehouse names read from the host context.
 */
#include "WSQL_ExportRequest.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "WSQL_FileService.h"
#include "WSQL_HistoryFile.h"
#include "WSQL_Host.h"
#include "qtr1.h"
#include "ywh.h"

QTR1_UNIT("websvc", "07.144");

namespace {

// Host context offsets: the hub name, the warehouse names.
enum : size_t {
  kHostHubName = 8,
  kHostHubNameLength = 72,
  kHostHubNameRoom = 64,
  kHostNameCount = 88,
  kHostNameLength = 100,
  kHostNameText = 102,
  kHostNameStride = 140,
  kHostNameRoom = 128,
};

// Little-endian 16-bit value; e.g. bytes 0x34 0x12 give 0x1234.
unsigned get16(const unsigned char* at) { return at[0] | (at[1] << 8); }

}  // namespace

int WSQL_Export_initOnce() { return WSQL_ExportRequest::initOnce(); }

WSQL_ExportRequest::WSQL_ExportRequest(WSQL_Hub* hub, WSQL_HttpRequest* http, YSZ_XML* document)
    : WSQL_MetaRequest(hub, http, document) {}

WSQL_ExportRequest::~WSQL_ExportRequest() { delete file; }

int WSQL_ExportRequest::initOnce() { return writeHistoryMetafile(); }

int WSQL_ExportRequest::writeHistoryMetafile() { return WSQL_WriteHistoryMetafile(); }

int WSQL_ExportRequest::parseXML() {
  QTR1_FUNCTION("WSQL_ExportRequest::parseXML");
  // The warehouse element wins, and a filename given with it is ignored.
  if (hasElement("warehouse")) {
    warehouse = 1;
    QTR1_RETURN(0);
  }
  filename = elementValue("filename", &filenameLength);
  // With neither element, nothing is chosen and processResults returns 6.
  if (filename == nullptr) QTR1_RETURN(0);
  int rc = parseDateTimeVariable(filename, &dateVariable);
  // Status 5 is accepted like 0; any other failure rejects the request.
  if (rc != 0 && rc != 5) {
    httpRequest->setRequestError(WSQL_CLIENT_ERROR,
                                 "Invalid export filename date/time stamp variable.", filename, rc);
    QTR1_RETURN(rc);
  }
  QTR1_RETURN(0);
}

int WSQL_ExportRequest::constructFilename() {
  QTR1_FUNCTION("constructFilename");
  // The zero fill supplies the terminator in the copy branch and leaves 16 extra bytes for the
  // expanded date-time text.
  std::vector<char> expanded(std::strlen(filename) + 16, '\0');
  if (dateVariable.start >= 0)
    (void)insertDateTimeValue(filename, expanded.data(), &dateVariable);
  else
    std::memcpy(expanded.data(), filename, std::strlen(filename));
  std::string full;
  // WSQL_PlainFileName both checks the name and produces the full path; a refused name is reported
  // as status 5.
  if (!WSQL_PlainFileName(expanded.data(), true, &full)) {
    QTR1_TRACE_IF(QTR1_ERROR, "QY_Export filename \"%s\" refused", expanded.data());
    httpRequest->setRequestError(WSQL_CLIENT_ERROR, "Unable to open file.", expanded.data(), 5);
    QTR1_RETURN(5);
  }
  std::memcpy(path, full.c_str(), full.size() + 1);
  // From here on, filename points at the resolved path, not at the XML value.
  filename = path;
  QTR1_TRACE_IF(QTR1_DETAIL, "QY_Export filename \"%s\"", path);
  QTR1_RETURN(0);
}

int WSQL_ExportRequest::setupOutput() {
  QTR1_FUNCTION("WSQL_ExportRequest::setupOutput");
  int rc = WSQL_MetaRequest::setupOutput();
  // Only the file target opens anything here; the warehouse target needs no setup.
  if (rc != 0 || filename == nullptr) QTR1_RETURN(rc);
  rc = constructFilename();
  if (rc != 0) QTR1_RETURN(rc);
  file = new (std::nothrow) WSQL_File(path, WSQL_File::WRITE);
  if (file == nullptr) {
    httpRequest->setNoMemory();
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to obtain memory.");
    QTR1_RETURN(7);
  }
  QTR1_RETURN(file->open(httpRequest));
}

int WSQL_ExportRequest::processResults() {
  if (filename != nullptr) return exportFile();
  if (warehouse) return exportTable();
  return 6;
}

int WSQL_ExportRequest::exportFile() {
  // A negative output length is written as zero bytes.
  int rc = file->write(output, static_cast<uint32_t>(outputLength > 0 ? outputLength : 0), httpRequest);
  // The earlier file is replaced only by a whole new one.
  int closed = file->close(httpRequest);
  // A write failure is reported ahead of a close failure.
  return rc != 0 ? rc : closed;
}

int WSQL_ExportRequest::writeHistoryData() {
  return WSQL_WriteHistoryData(
      WSQL_BuildSnapshotRecord(lastUserid, output, static_cast<size_t>(outputLength)));
}

int WSQL_ExportRequest::exportTable() {
  QTR1_FUNCTION("exportTable");
  const unsigned char* context = WSQL_GetHostContext();
  if (context == nullptr) {
    // Not attached to a hosting hub server: there is no warehouse to hand
    // the snapshot to.
    QTR1_TRACE_IF(QTR1_ERROR, "Export to the warehouse without a hosting hub server");
    httpRequest->setRequestError(WSQL_SERVER_ERROR, "Error attempting to export to Data Warehouse.",
                                 nullptr, 0);
    QTR1_RETURN(0);
  }
  // The snapshot record is written before the names are gathered; if it fails, the request ends
  // with that status.
  int rc = writeHistoryData();
  if (rc != 0) QTR1_RETURN(rc);
  const unsigned count = get16(context + kHostNameCount);
  std::string names;
  // Each warehouse slot starts kHostNameStride bytes after the previous one, the first at the
  // context itself, and each name length is capped at kHostNameRoom.
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* slot = context + kHostNameStride * i;
    size_t n = get16(slot + kHostNameLength);
    if (n > kHostNameRoom) n = kHostNameRoom;
    names.append(reinterpret_cast<const char*>(slot + kHostNameText), n);
    names.push_back('\0');
  }
  // The list is a run of NUL-terminated names closed by one extra NUL, e.g. "A\0BB\0\0" for two
  // names.
  names.push_back('\0');
  size_t hubLength = get16(context + kHostHubNameLength);
  if (hubLength > kHostHubNameRoom) hubLength = kHostHubNameRoom;
  // The hub name is capped at kHostHubNameRoom bytes and ends earlier at its first NUL.
  const std::string hubName(reinterpret_cast<const char*>(context + kHostHubName),
                            strnlen(reinterpret_cast<const char*>(context + kHostHubName), hubLength));
  rc = YWH_ExportHistory(0x80000000u, WSQL_SNAP_FILE, 0, 0, 0, 0, 0, 0, hubName.c_str(), 0, 0, 0,
                         names.data(), 0, 0);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "YWH_ExportHistory for %s failed: %d", hubName.c_str(), rc);
    httpRequest->setRequestError(WSQL_SERVER_ERROR, "Error attempting to export to Data Warehouse.",
                                 nullptr, rc);
  }
  // Warehouse failures are recorded on the HTTP request, not in the return value.
  QTR1_RETURN(0);
}
