// The snapshot history table that the export request hands to the history
// warehouse: the data file "yszsnap" of one fixed-length record and its
// meta-file "yszsnap.hdr", both in the current folder. The meta-file is one
// line without a line end of TAB-separated column descriptors
// NAME(TYPE,OFFSET,LENGTH), the form the history-file converter reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum : size_t {
  WSQL_SNAP_USERID = 0,
  WSQL_SNAP_USERID_LENGTH = 16,
  WSQL_SNAP_WRITETIME = 16,
  WSQL_SNAP_WRITETIME_LENGTH = 16,
  WSQL_SNAP_XMLDATA = 32,
  WSQL_SNAP_XMLDATA_LENGTH = 32000,
  WSQL_SNAP_RECORD = 32032,
};

extern const char WSQL_SNAP_FILE[];         // "yszsnap"
extern const char WSQL_SNAP_METAFILE[];     // "yszsnap.hdr"
extern const char WSQL_SNAP_DESCRIPTION[];  // the meta-file's text

// Writes the meta-file (truncating): 0, or 8 when it cannot be written.
int WSQL_WriteHistoryMetafile();

// The record: blank filled; the user id (16 bytes, not terminated at 16;
// zero bytes after a shorter one, all zero for none); the local time of
// QKV1_GetTime as "%03d%02d%02d%02d%02d%02d%03d" (years since 1900, month,
// day, hour, minute, second, 000); the first 32000 bytes of `output`, or a
// zero byte when it is empty.
std::vector<char> WSQL_BuildSnapshotRecord(const char* userid, const char* output,
                                           size_t outputLength);

// Writes the record as the whole of the data file (truncating): 0, or 8.
int WSQL_WriteHistoryData(const std::vector<char>& record);
