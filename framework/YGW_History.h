// The framework's reader of history files: fixed-length binary records of
// one table, laid out by the first line of the history's meta-file as
// TAB-separated descriptors NAME(TYPE,OFFSET,LENGTH).
//
// Use: build the column list (one HistColumn per wanted column, len 0),
// fill the file names, YGW_SetupSampleMetafile, YGW_OpenHistoryFiles(.., 2),
// YGW_ReadHistoryRow until it returns 11, YGW_CloseHistoryFiles(.., 2).
// The meta-file is outside input: a descriptor part that is too long or not
// a number, and a column that would reach past the record, is a format
// error; a copy never writes past the column's capacity in the caller's row.
#pragma once

#include <cstdint>
#include <cstdio>

#include "HistColumn.h"

class LinkedList;
class LinkedListIter;

// Result codes.
enum : int {
  YGW_HIST_FORMAT_ERROR = 1,  // format or argument error
  YGW_HIST_END_OF_FILE = 11,
  YGW_HIST_IO_ERROR = 3001,   // open or read error
};

// Which file YGW_OpenHistoryFiles and YGW_CloseHistoryFiles act on.
enum : int16_t {
  YGW_HIST_METAFILE = 1,
  YGW_HIST_SOURCEFILE = 2,
};

// The longest meta-file line read.
constexpr int YGW_HIST_MAX_META_LINE = 4000;

struct YGW_HistoryData {
  LinkedList* columnList;  // HistColumn*, prepared by the caller
  char tablename[13];
  char SourceFileName[257];
  char MetaFileName[257];
  FILE* fpSourceFile;  // opened "rb"
  FILE* fpMetaFile;    // opened "r"
  int32_t recordLength;  // 0 until the meta-file is parsed
  int32_t request_type;  // kept for the caller
};

// Opens the meta-file, reads and parses its first line, closes it: 0 or
// the first failure code; a first line longer than YGW_HIST_MAX_META_LINE
// is a format error (1).
int YGW_SetupSampleMetafile(YGW_HistoryData* hist);

// Parses a meta-file line into the matching columns and recordLength:
// 0, or 1 on a format error (recordLength then 0).
int YGW_parseMetaBuffer(const char* line, YGW_HistoryData* hist);

// Descriptor pieces. get_column_name: the name (after the first '.', cut
// to size - 1, upper case) and *rest after '('; 1 without '(' or with a
// name text over 49 characters. get_column_info: TYPE, OFFSET and LENGTH
// with *rest at ')'; 1 when a separator is missing or a part is too long
// (type 12, numbers 9 characters) or not a decimal number.
int get_column_name(const char* text, const char** rest, char* name, int size);
int get_column_info(const char* text, const char** rest, int32_t* len, int32_t* mfoffset,
                    int32_t* type);

// `which` is YGW_HIST_METAFILE or YGW_HIST_SOURCEFILE: 0, 1 for another
// value, 3001 when the file cannot be opened. Closing always gives 0 for
// a valid `which`.
int YGW_OpenHistoryFiles(YGW_HistoryData* hist, int16_t which);
int YGW_CloseHistoryFiles(YGW_HistoryData* hist, int16_t which);

// One line into `buffer` (`size` bytes): 0, or 3001 with "" in it.
int YGW_ReadMetafileRecord(YGW_HistoryData* hist, char* buffer, int size);

// One record into `buffer` (recordLength bytes): 0, 11 at the end of the
// file (also after a partial last record), 3001 on a read error, 1 when
// no record length is known.
int YGW_ReadHistoryRecord(YGW_HistoryData* hist, char* buffer);

// Reads one record and copies every column the iterator visits into `row`;
// the read's code when nonzero, else 0.
int YGW_ReadHistoryRow(YGW_HistoryData* hist, char* row, char* record, LinkedListIter* columns);

// Copies min(len, outCapacity) bytes from record + mfoffset to
// row + outOffset; nothing for len 0. A WRITETIME column of at least 16
// bytes has its seconds and milliseconds set to "00000" in the record first.
void YGW_CopyHistoryColumn(HistColumn* column, char* row, char* record);

// Traces the fields at fine detail: 0, or 1 for null.
int Print_YGW_HistoryData(YGW_HistoryData* hist);
