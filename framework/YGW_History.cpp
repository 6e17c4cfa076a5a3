/*
 * Reads fixed-length history records and copies chosen columns into a caller's row buffer.
 * YGW_SetupSampleMetafile opens the meta-file, reads its first line, and has YGW_parseMetaBuffer
 * split it with get_column_name and get_column_info. The parse fills each listed HistColumn's
 * offset, length, type and WRITETIME flag, and it sets recordLength. YGW_ReadHistoryRow then reads
 * recordLength bytes per call with YGW_ReadHistoryRecord, and YGW_CopyHistoryColumn copies each
 * column. A recordLength of 0 marks an unparsed or rejected layout, and reads refuse it.
 */
#include "YGW_History.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "LinkedList.h"
#include "qtr1.h"

QTR1_UNIT("ygwbhscl", "01.00");

namespace {

// The limit covers all text before '(', qualifier included.
const int kMaxNameText = 49;
const int kMaxTypeText = 12;
// Nine digits keep a value at most 999999999, so offset plus length stays at most 1999999998,
// below INT32_MAX.
const int kMaxNumberText = 9;
const size_t kTimeStampLength = 16;
// In a CYYMMDDHHMMSSmmm stamp, C is at 0, YY at 1, MM at 3, DD at 5, HH at 7, MM at 9, and SS at
// 11, so five bytes from 11 cover SSmmm.
const size_t kSecondsInTimeStamp = 11;  // SSmmm of CYYMMDDHHMMSSmmm

struct TypeName {
  const char* text;
  int32_t code;
};
// Both "byte" and "bitstring" map to HIST_TYPE_BYTE.
const TypeName kTypes[] = {
    {"struct", HIST_TYPE_STRUCT}, {"int", HIST_TYPE_INT},       {"uint", HIST_TYPE_UINT},
    {"long", HIST_TYPE_LONG},     {"ulong", HIST_TYPE_ULONG},   {"short", HIST_TYPE_SHORT},
    {"ushort", HIST_TYPE_USHORT}, {"float", HIST_TYPE_FLOAT},   {"double", HIST_TYPE_DOUBLE},
    {"char", HIST_TYPE_CHAR},     {"string", HIST_TYPE_STRING}, {"byte", HIST_TYPE_BYTE},
    {"bitstring", HIST_TYPE_BYTE}, {"utf8", HIST_TYPE_UTF8},    {"user defined", HIST_TYPE_USER_DEFINED},
};

// The length must match exactly, so "integer" does not match "int". Any unlisted type text yields
// HIST_TYPE_STRUCT.
int32_t typeCode(const char* text, size_t length) {
  for (const TypeName& t : kTypes)
    if (strlen(t.text) == length && strncmp(t.text, text, length) == 0) return t.code;
  return HIST_TYPE_STRUCT;
}

// The decimal number of `length` characters at `text`, or -1 when the text
// is empty, too long or holds anything but digits.
int32_t decimal(const char* text, size_t length) {
  if (length == 0 || length > static_cast<size_t>(kMaxNumberText)) return -1;
  int32_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

int get_column_name(const char* text, const char** rest, char* name, int size) {
  QTR1_FUNCTION("get_column_name");
  const char* paren = strchr(text, '(');
  if (paren == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Parse error, opening paren not found.\n");
    QTR1_RETURN(1);
  }
  if (paren - text > kMaxNameText) {
    QTR1_TRACE_IF(QTR1_ERROR, "Parse error, column name longer than %d characters.\n", kMaxNameText);
    QTR1_RETURN(1);
  }
  const char* start = text;
  // Only a '.' before '(' counts, so "t.writetime(" yields "WRITETIME".
  const char* dot = static_cast<const char*>(memchr(text, '.', paren - text));
  if (dot != nullptr) start = dot + 1;
  size_t n = static_cast<size_t>(paren - start);
  // A longer name is cut: with the 13-byte buffer of YGW_parseMetaBuffer, at most 12 characters
  // are kept.
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  for (size_t i = 0; i < n; ++i) name[i] = static_cast<char>(toupper(static_cast<unsigned char>(start[i])));
  name[n] = '\0';
  *rest = paren + 1;
  QTR1_RETURN(0);
}

int get_column_info(const char* text, const char** rest, int32_t* len, int32_t* mfoffset,
                    int32_t* type) {
  QTR1_FUNCTION("get_column_info");
  // For "char,10,16)" the type is CHAR, the offset 10 and the length 16, and *rest points at ')'.
  const char* comma1 = strchr(text, ',');
  const char* comma2 = comma1 != nullptr ? strchr(comma1 + 1, ',') : nullptr;
  if (comma2 == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Premature end of data. Comma not found.\n");
    QTR1_RETURN(1);
  }
  const char* close = strchr(comma2 + 1, ')');
  if (close == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Premature end of data. Closing paren not found.\n");
    QTR1_RETURN(1);
  }
  if (comma1 - text > kMaxTypeText) {
    QTR1_TRACE_IF(QTR1_ERROR, "Parse error, type longer than %d characters.\n", kMaxTypeText);
    QTR1_RETURN(1);
  }
  int32_t offset = decimal(comma1 + 1, static_cast<size_t>(comma2 - comma1 - 1));
  int32_t length = decimal(comma2 + 1, static_cast<size_t>(close - comma2 - 1));
  if (offset < 0 || length < 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Parse error, offset or length is not a number of at most %d digits.\n",
                  kMaxNumberText);
    QTR1_RETURN(1);
  }
  *type = typeCode(text, static_cast<size_t>(comma1 - text));
  *mfoffset = offset;
  *len = length;
  *rest = close;
  QTR1_RETURN(0);
}

int YGW_parseMetaBuffer(const char* line, YGW_HistoryData* hist) {
  QTR1_FUNCTION("YGW_parseMetaBuffer");
  // Every failure below returns with recordLength still 0, so YGW_ReadHistoryRecord then refuses
  // to read.
  hist->recordLength = 0;
  const char* p = line;
  for (;;) {
    char name[13];
    const char* info = nullptr;
    if (get_column_name(p, &info, name, sizeof name) != 0) QTR1_RETURN(1);
    int32_t len = 0, mfoffset = 0, type = 0;
    if (get_column_info(info, &p, &len, &mfoffset, &type) != 0) QTR1_RETURN(1);
    int32_t colflag = strcmp(name, "WRITETIME") == 0 ? 1 : 0;
    // A descriptor with no matching column is parsed and traced but stored nowhere.
    if (HistColumn* column = findColumn(hist->columnList, name)) {
      column->len = len;
      column->mfoffset = mfoffset;
      column->colflag = colflag;
      column->type = type;
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "Metafile column name=<%s>,len=%d,mfoffset=%d,colflag=%d.\n", name,
                  len, mfoffset, colflag);
    ++p;  // past ')'
    // A TAB starts the next descriptor. A newline or the string's end ends the line, and anything
    // else is a format error.
    if (*p == '\t') {
      ++p;
      continue;
    }
    if (*p != '\n' && *p != '\0') {
      QTR1_TRACE_IF(QTR1_FLOW, "Error, found unexpected char <%x>\n", static_cast<unsigned char>(*p));
      QTR1_RETURN(1);
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "Found end of metafile string.\n");
    // The record length comes from the last descriptor alone: "A(int,0,4)\tB(char,4,10)\n" gives 4
    // + 10 = 14.
    int32_t recordLength = mfoffset + len;
    // A column must lie inside the record: the copy reads len bytes there.
    int status = 0;
    LinkedListIter it(hist->columnList);
    while (void* c = it.Next()) {
      HistColumn* column = static_cast<HistColumn*>(c);
      // With recordLength 14, a column at 10 of length 8 would reach byte 18. Its len is set to 0
      // so that no copy reads it, and the whole parse fails. Columns with len 0 are not checked.
      if (column->len > 0 && column->mfoffset + column->len > recordLength) {
        QTR1_TRACE_IF(QTR1_ERROR, "Column %s at %d, length %d lies outside the record of %d bytes.\n",
                      column->name, column->mfoffset, column->len, recordLength);
        column->len = 0;
        status = 1;
      }
    }
    if (status != 0) QTR1_RETURN(status);
    hist->recordLength = recordLength;
    QTR1_TRACE_IF(QTR1_DETAIL, "History data record length set to <%d>", recordLength);
    QTR1_RETURN(0);
  }
}

int YGW_OpenHistoryFiles(YGW_HistoryData* hist, int16_t which) {
  QTR1_FUNCTION("YGW_OpenHistoryFiles");
  const char* path;
  FILE** fp;
  const char* mode;
  // The meta-file is read as text, and the source as binary records.
  if (which == YGW_HIST_METAFILE) {
    path = hist->MetaFileName;
    fp = &hist->fpMetaFile;
    mode = "r";
  } else if (which == YGW_HIST_SOURCEFILE) {
    path = hist->SourceFileName;
    fp = &hist->fpSourceFile;
    mode = "rb";
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Invalid input arg hist_file=<%d>\n", which);
    QTR1_RETURN(1);
  }
  *fp = fopen(path, mode);
  if (*fp == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error opening source file %s, errno = %d\n", path, errno);
    QTR1_RETURN(YGW_HIST_IO_ERROR);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Opened source file %s\n", path);
  QTR1_RETURN(0);
}

int YGW_CloseHistoryFiles(YGW_HistoryData* hist, int16_t which) {
  QTR1_FUNCTION("YGW_CloseHistoryFiles");
  FILE** fp;
  const char* path;
  if (which == YGW_HIST_METAFILE) {
    fp = &hist->fpMetaFile;
    path = hist->MetaFileName;
  } else if (which == YGW_HIST_SOURCEFILE) {
    fp = &hist->fpSourceFile;
    path = hist->SourceFileName;
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Invalid input arg hist_file=<%d>\n", which);
    QTR1_RETURN(1);
  }
  // The pointer is cleared before fclose, so a second close finds null and does nothing. A failed
  // fclose is only traced.
  FILE* file = *fp;
  *fp = nullptr;
  if (file != nullptr && fclose(file) != 0)
    QTR1_TRACE_IF(QTR1_ERROR, "Error closing source file %s, errno = %d\n", path, errno);
  QTR1_RETURN(0);
}

int YGW_ReadMetafileRecord(YGW_HistoryData* hist, char* buffer, int size) {
  QTR1_FUNCTION("YGW_ReadMetafileRecord");
  if (hist->fpMetaFile == nullptr || fgets(buffer, size, hist->fpMetaFile) == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error occured reading file <%s>\n", hist->MetaFileName);
    // Emptying the buffer keeps a caller from parsing stale bytes after a failed read.
    buffer[0] = '\0';
    QTR1_RETURN(YGW_HIST_IO_ERROR);
  }
  QTR1_RETURN(0);
}

namespace {

// What may follow a first line of exactly the longest length.
bool endsLine(int next) { return next == EOF || next == '\n'; }

}  // namespace

int YGW_SetupSampleMetafile(YGW_HistoryData* hist) {
  QTR1_FUNCTION("YGW_SetupSampleMetafile");
  int status = YGW_OpenHistoryFiles(hist, YGW_HIST_METAFILE);
  if (status != 0) QTR1_RETURN(status);
  // The buffer holds up to 4000 characters plus the terminator.
  char line[YGW_HIST_MAX_META_LINE + 1];
  status = YGW_ReadMetafileRecord(hist, line, sizeof line);
  // A longer first line would be parsed cut short: cut right after a ')',
  // it would pass for a complete layout with a wrong record length.
  if (status == 0 && strchr(line, '\n') == nullptr && !endsLine(fgetc(hist->fpMetaFile))) {
    QTR1_TRACE_IF(QTR1_ERROR, "Meta-file line of <%s> is longer than %d characters\n",
                  hist->MetaFileName, YGW_HIST_MAX_META_LINE);
    hist->recordLength = 0;
    status = YGW_HIST_FORMAT_ERROR;
  }
  if (status == 0) status = YGW_parseMetaBuffer(line, hist);
  // The meta-file is closed on every path after a successful open.
  YGW_CloseHistoryFiles(hist, YGW_HIST_METAFILE);
  QTR1_RETURN(status);
}

int YGW_ReadHistoryRecord(YGW_HistoryData* hist, char* buffer) {
  QTR1_FUNCTION("YGW_ReadHistoryRecord");
  if (hist->recordLength < 1) QTR1_RETURN(YGW_HIST_FORMAT_ERROR);
  if (hist->fpSourceFile == nullptr) QTR1_RETURN(YGW_HIST_IO_ERROR);
  size_t want = static_cast<size_t>(hist->recordLength);
  size_t got = fread(buffer, 1, want, hist->fpSourceFile);
  if (got == want) QTR1_RETURN(0);
  // A short read at the end of the file, a partial last record included, counts as the end. The
  // partial bytes stay in buffer.
  if (feof(hist->fpSourceFile)) QTR1_RETURN(YGW_HIST_END_OF_FILE);
  QTR1_TRACE_IF(QTR1_ERROR, "Error reading file=%s,errno=%d, expected %d bytes, read %d bytes\n",
                hist->SourceFileName, errno, hist->recordLength, static_cast<int>(got));
  QTR1_RETURN(YGW_HIST_IO_ERROR);
}

void YGW_CopyHistoryColumn(HistColumn* column, char* row, char* record) {
  // Columns absent from the meta-file, or zeroed by the parse, have len 0 and are skipped.
  if (column->len <= 0) return;
  char* from = record + column->mfoffset;
  if (column->colflag == 1 && static_cast<size_t>(column->len) >= kTimeStampLength)
    memcpy(from + kSecondsInTimeStamp, "00000", 5);
  // With len 16 and outCapacity 10, only 10 bytes are copied. A capacity of 0 or less copies
  // nothing.
  int32_t n = column->len < column->outCapacity ? column->len : column->outCapacity;
  if (n > 0) memcpy(row + column->outOffset, from, static_cast<size_t>(n));
}

int YGW_ReadHistoryRow(YGW_HistoryData* hist, char* row, char* record, LinkedListIter* columns) {
  QTR1_FUNCTION("YGW_ReadHistoryRow");
  int status = YGW_ReadHistoryRecord(hist, record);
  if (status != 0) QTR1_RETURN(status);
  // The iterator is rewound on each call, so every column is visited for each row.
  columns->Reset();
  while (void* c = columns->Next()) YGW_CopyHistoryColumn(static_cast<HistColumn*>(c), row, record);
  QTR1_RETURN(0);
}

int Print_YGW_HistoryData(YGW_HistoryData* hist) {
  QTR1_FUNCTION("Print_YGW_HistoryData");
  if (hist == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Input parm histdata is NULL");
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_DETAIL,
                "YGW_HistoryData struct @%p columnList=%p, tablename=%s, SourceFileName=%s, MetaFileName=%s\n",
                static_cast<void*>(hist), static_cast<void*>(hist->columnList), hist->tablename,
                hist->SourceFileName, hist->MetaFileName);
  QTR1_TRACE_IF(QTR1_DETAIL, "fpSourceFile=%p, fpMetaFile=%p, recordLength=%d, request_type=%d\n",
                static_cast<void*>(hist->fpSourceFile), static_cast<void*>(hist->fpMetaFile),
                hist->recordLength, hist->request_type);
  QTR1_RETURN(0);
}
