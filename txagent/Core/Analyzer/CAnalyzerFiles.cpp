// Periods, history (ODI) files and instance files of CAnalyzer.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "AnalyzerSettings.h"
#include "CAnalyzer.h"
#include "CLog.h"
#include "CODIFile.h"
#include "FileRoutines.h"
#include "Z6TransactionRows.h"
#include "qkv1.h"
#include "qsf1.h"

// ---- periods ----

int32_t CAnalyzer::intervalSeconds() { return getOvertimeInterval() * 60; }

// Rounds down to the start of the interval. With a 15-minute overtime interval the length is 900,
// so 4000 seconds give 4000 - 400 = 3600.
int32_t CAnalyzer::periodOf(int64_t seconds) {
  const int64_t length = intervalSeconds();
  return static_cast<int32_t>(seconds - (seconds % length));
}

// Uses the same clock and rounding as periodChanged, so periodChanged stays false after this call
// until the clock crosses the next multiple of the interval.
void CAnalyzer::setCurrentPeriod() { _currentPeriodStart = periodOf(QKV1_GetTime()); }

bool CAnalyzer::periodChanged() const { return periodOf(QKV1_GetTime()) != _currentPeriodStart; }

// Compares the current period against a period the caller gives instead of the stored one.
bool CAnalyzer::periodDiffers(int32_t period) const {
  return periodOf(QKV1_GetTime()) != period;
}

// ---- ODI files ----

void CAnalyzer::writeODIFile(const void* rows, int32_t period, const char* type, int32_t rowSize,
                             int32_t count) {
  static const char* const kName = "CAnalyzer::writeODIFile";
  // Having nothing to write is not an error: no file is created or replaced.
  if (rows == nullptr || count <= 0 || rowSize <= 0) return;
  // An empty directory would put the file in the working directory, so the rows are dropped with a
  // trace instead.
  if (getODIDirectory()[0] == '\0') {
    CLog::error("%s, no ODI directory; rows of period[%d] type[%s] not written", kName, period, type);
    return;
  }
  char path[300];
  // makeODIFileName returns false when the name does not fit the 300 bytes of path.
  if (!makeODIFileName(path, sizeof(path), getODIDirectory(), period, type)) {
    CLog::error("%s, ODI file name too long for period[%d] type[%s]", kName, period, type);
    return;
  }
  // Written beside its place (made exclusively, so nothing planted in the
  // folder is written through), synced and renamed over it, so that a
  // failure never leaves a cut file in place of the period's rows.
  std::string temporary;
  FILE* out = QSF1_CreateTemporaryStream(path, temporary, "w+b", 0644);
  if (out == nullptr) {
    CLog::error("%s, Unable to open ODI file[%s] errno[%d]", kName, path, errno);
    return;
  }
  // The buffer is made once and reused by every later write; if it cannot be allocated, the stream
  // keeps its default buffering. setvbuf has to come before the first write on the stream.
  if (!_odiBuffer) _odiBuffer.reset(new (std::nothrow) char[ODI_STREAM_BUFFER]);
  if (_odiBuffer) std::setvbuf(out, _odiBuffer.get(), _IOFBF, ODI_STREAM_BUFFER);
  // A short count covers both a failed write and a partial one; either way the temporary is
  // discarded and the period's existing file stays as it was.
  size_t written = std::fwrite(rows, static_cast<size_t>(rowSize), static_cast<size_t>(count), out);
  if (written != static_cast<size_t>(count)) {
    CLog::error("%s, Failed to write ODI file[%s] errno[%d]", kName, path, errno);
    QSF1_DiscardTemporaryStream(out, temporary);
  } else if (!QSF1_CommitTemporaryStream(out, temporary, path)) {
    CLog::error("%s, Failed to write ODI file[%s] errno[%d]", kName, path, errno);
  }
}

namespace {

// Size of a file; false when it cannot be examined.
bool fileSize(const char* path, int64_t* size) { return getFileSize64(path, size); }

// Both ends are inclusive.
bool inRange(int32_t period, int32_t first, int32_t last) {
  return period >= first && period <= last;
}

}  // namespace

int32_t CAnalyzer::calc_summary_rowcount(int32_t start, const FILE_LIST_NODE* list,
                                         int32_t rowSize, int32_t n) {
  static const char* const kName = "CAnalyzer::calc_summary_rowcount";
  CLog::enter(64, "%s(%d,%p,%d)", kName, start, static_cast<const void*>(list), rowSize);
  // start need not be a period start; it is rounded down first. For example, interval 900, start
  // 3700 and n 4 give last 3600 and first 900, so files of periods 900, 1800, 2700 and 3600 count.
  const int32_t last = periodOf(start);
  const int32_t first = last - (n - 1) * intervalSeconds();
  int64_t total = 0;
  for (const FILE_LIST_NODE* node = list; node != nullptr && rowSize > 0; node = node->next) {
    CLog::debug("%s, Checking file %s\n", kName, node->path);
    int64_t size = 0;
    // A file that cannot be examined is skipped before its name is parsed.
    if (!fileSize(node->path, &size)) continue;
    if (!inRange(getPeriodFromFileName(node->path), first, last)) continue;
    if (size % rowSize != 0)
      CLog::error("%s, ERROR data file %s is not a multiple size of struct e_size (%d), "
                  "Attempting to read all whole records.",
                  kName, node->path, rowSize);
    // Integer division drops a partial row: 250 bytes at rowSize 100 count as 2 rows, the same
    // number summary_data_load keeps after cutting the file.
    total += size / rowSize;
    CLog::debug("%s, %d records in the file.\n", kName, static_cast<int>(size / rowSize));
  }
  // The sum is kept in 64 bits, so a large total is clamped here rather than overflowing before
  // the cast.
  if (total > ODI_MAX_ROWS) {
    CLog::min("Too many rows %d > MAX_ROWS(%d), will return MAX_ROWS", static_cast<int>(total),
              ODI_MAX_ROWS);
    total = ODI_MAX_ROWS;
  }
  CLog::exit(64, "%s - %d", kName, static_cast<int>(total));
  return static_cast<int32_t>(total);
}

int32_t CAnalyzer::summary_data_load(void* array, int32_t start, const FILE_LIST_NODE* list,
                                     int32_t rowSize, int32_t maxRows, int32_t n) {
  static const char* const kName = "CAnalyzer::summary_data_load";
  CLog::enter(64, "%s(--,%d,%p,%d,%d,%d)", kName, start, static_cast<const void*>(list), rowSize,
              maxRows, n);
  // This is the same cap calc_summary_rowcount applies, so a count from it never exceeds this
  // limit.
  if (maxRows > ODI_MAX_ROWS) {
    CLog::min("Too many rows %d > MAX_ROWS(%d), will return MAX_ROWS", maxRows, ODI_MAX_ROWS);
    maxRows = ODI_MAX_ROWS;
  }
  const int32_t last = periodOf(start);
  const int32_t first = last - (n - 1) * intervalSeconds();
  char* out = static_cast<char*>(array);
  int32_t read = 0;
  // A null out or a rowSize that is not positive reads nothing and returns 0.
  for (const FILE_LIST_NODE* node = list;
       node != nullptr && read < maxRows && out != nullptr && rowSize > 0; node = node->next) {
    int64_t size = 0;
    if (!fileSize(node->path, &size)) continue;
    bool removeAfter = false;
    // A file with a partial row is cut to whole rows even when its period lies outside the range;
    // for example, 250 bytes at rowSize 100 become 200.
    if (size % rowSize != 0) {
      CLog::error("%s, ERROR data file %s is not a multiple size of struct e_size (%d), "
                  "Attempting to read all whole records.",
                  kName, node->path, rowSize);
      const long whole = static_cast<long>(size / rowSize * rowSize);
      CLog::min("%s Will attempt to set the file size of [%s] to [%ld]", kName, node->path, whole);
      // If the cut fails, the file's whole rows are still read below, and the file is removed
      // afterwards.
      if (truncateFile(node->path, static_cast<int32_t>(whole)) != 0) {
        CLog::error("%s Failed to truncate file[%s] to size[%ld]", kName, node->path, whole);
        removeAfter = true;
      }
    }
    if (inRange(getPeriodFromFileName(node->path), first, last)) {
      // size is the length before any cut, but integer division already leaves out the partial
      // row. rows is then capped to the room left in array: maxRows 10 with 8 already read allows
      // 2.
      int64_t rows = size / rowSize;
      if (rows > maxRows - read) rows = maxRows - read;
      if (rows > 0) {
        CLog::debug("%s, file[%s] exists and has data.", kName, node->path);
        FILE* in = std::fopen(node->path, "rb");
        if (in == nullptr) {
          CLog::error("%s couldn't open file %s", kName, node->path);
        } else {
          int64_t got = 0;
          // fread may return fewer rows than asked for, so it is repeated until all rows are in or
          // it returns 0. A file shorter than its reported size is read as far as it goes.
          while (got < rows) {
            size_t r = std::fread(out + static_cast<size_t>(read + got) * rowSize,
                                  static_cast<size_t>(rowSize), static_cast<size_t>(rows - got), in);
            if (r == 0) break;
            got += static_cast<int64_t>(r);
          }
          if (got < rows)
            CLog::med("%s, only read[%d] of [%d] records!", kName, static_cast<int>(got),
                      static_cast<int>(rows));
          // Only rows actually read advance the write position, so the next file's rows follow
          // directly after them.
          read += static_cast<int32_t>(got);
          std::fclose(in);
        }
      }
    }
    // Removal comes after the read, so the file's whole rows are still returned this once.
    if (removeAfter) {
      if (std::remove(node->path) == 0)
        CLog::min("%s Removed file[%s] that partial record", kName, node->path);
      else
        CLog::error("%s Failed[%d] to remove file[%s] that partial record.", kName, errno,
                    node->path);
    }
  }
  CLog::exit(64, "%s - %d", kName, read);
  return read;
}

int32_t CAnalyzer::deleteODIFiles(const char* const* patterns, int32_t patternCount,
                                  const char* directory, int32_t version) {
  static const char* const kName = "CAnalyzer::deleteODIFiles";
  int32_t result = 0;
  bool any = false;
  // An empty directory would name files of the working directory.
  if (directory == nullptr || directory[0] == '\0') patternCount = 0;
  for (int32_t i = 0; i < patternCount; ++i) {
    FILE_LIST_NODE* list = listDirectory(directory, patterns[i]);
    for (FILE_LIST_NODE* node = list; node != nullptr; node = node->next) {
      any = true;
      CODIFile file(node->path);
      // A file at another version is kept and does not change the result.
      if (file.getVersion() != version) {
        CLog::max("%s Will not delete [%s], it's not at version [%d]", kName, node->path, version);
        continue;
      }
      if (std::remove(node->path) == 0) {
        CLog::max("%s Removed ODI file[%s]!", kName, node->path);
      } else {
        CLog::error("%s Failed[%d] to remove old ODI file[%s]", kName, errno, node->path);
        // result stays 1 for the rest of the loop, and later removals are still attempted.
        result = 1;
      }
    }
    freeFileListNodes(list);
  }
  // any is set by listing, not by removing, so files that were found but all skipped for their
  // version do not produce this trace.
  if (!any) CLog::max("%s Did not find any ODI files on disk to remove.", kName);
  return result;
}

// ---- instance files ----

bool InstanceStream::open(const char* directory, const char* type, int32_t p, const char* caller) {
  // Closing first lets the same stream move to a new period's file; a failed open leaves it
  // closed.
  close();
  char path[300];
  if (directory == nullptr || directory[0] == '\0' ||
      !makeODIFileName(path, sizeof(path), directory, p, type)) {
    CLog::error("%s, Unable to open instance file[%s...]", caller, directory ? directory : "");
    return false;
  }
  // Opened for appending, so rows written earlier in the same period stay when the file is
  // reopened.
  file = QSF1_OpenStream(path, "ab", 0666);  // never through a link
  if (file == nullptr) {
    CLog::error("%s, Unable to open instance file[%s]", caller, path);
    return false;
  }
  // The buffer survives close and is reused by later opens; setvbuf has to come before any write
  // on the new stream.
  if (!buffer) buffer.reset(new (std::nothrow) char[ODI_STREAM_BUFFER]);
  if (buffer) std::setvbuf(file, buffer.get(), _IOFBF, ODI_STREAM_BUFFER);
  // period is set only on success; isOpenFor needs both an open file and a matching period.
  period = p;
  return true;
}

void InstanceStream::write(const void* row, size_t size) {
  // With no open file, rows are dropped silently, and a failed fwrite is not reported.
  if (file != nullptr) (void)std::fwrite(row, size, 1, file);
}

void InstanceStream::flush() {
  if (file != nullptr) std::fflush(file);
}

void InstanceStream::close() {
  if (file != nullptr) std::fclose(file);
  // Set to null so that a second close, or the destructor after a close, does nothing.
  file = nullptr;
}

bool CAnalyzer::openInstanceFile(const char* directory, const char* type) {
  // Uses the stored period, so the file is named for whatever setCurrentPeriod or setPeriod last
  // set.
  return _instanceStream.open(directory, type, _currentPeriodStart, "CAnalyzer::openInstanceFile");
}

bool CAnalyzer::openSubInstanceFile(const char* directory, const char* type) {
  return _subInstanceStream.open(directory, type, _currentPeriodStart,
                                 "CAnalyzer::openSubInstanceFile");
}

// Writes the row's raw bytes, sizeof(row) at a time, which gives the back-to-back whole rows the
// history reads count and load.
void CAnalyzer::writeInstanceRow(const tbltxins_t& row) { _instanceStream.write(&row, sizeof(row)); }

void CAnalyzer::writeSubInstanceRow(const tblsubtxins_t& row) {
  _subInstanceStream.write(&row, sizeof(row));
}

void CAnalyzer::flushInstanceFile() { _instanceStream.flush(); }
void CAnalyzer::flushSubInstanceFile() { _subInstanceStream.flush(); }
void CAnalyzer::closeInstanceFile() { _instanceStream.close(); }
void CAnalyzer::closeSubInstanceFile() { _subInstanceStream.close(); }
