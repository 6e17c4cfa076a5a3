/*
 * Serves the RMTFILE table, whose rows carry the text of a file named by the request.
 * q9srv_rmtfile_manager creates one q9srv_rmtfile_agent per request, and its constructor turns the
 * ORIGINNODE and RMTFILE filters into a file name and a file type. TakeSample then acquires the
 * matching definitions from the probe list and keeps them until it returns. For demand samples
 * only, it calls readFile, under the definitions' lock when they were found. readFile cuts the
 * file into chunks ending at line feeds and adds each one as a row through AddData; a parsing
 * failure sets _errorFlag, and TakeSample then adds no rows.
 */
#include "q9srv_rmtfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "applicationProbeList.h"
#include "qsf1.h"
#include "qtr1.h"
#include "tableClasses.h"
#include "userDataList.h"
#include "ygw.h"
#include "yqz0.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Each entry gives the column name, the attribute name, and the byte offset and length in the row:
// filerow 512 bytes from 0, originnode 32 from 512, rmtfile 32 from 544, filerowU8 1024 from 576.
const ogxColumnDef kColumns[] = {
    {"filerow", "FILEROW", 0, 512, OGX_COLUMN_TEXT},
    {"originnode", "ORIGINNODE", 512, 32, OGX_COLUMN_TEXT},
    {"rmtfile", "RMTFILE", 544, 32, OGX_COLUMN_TEXT},
    {"filerowU8", "FILEROWU8", 576, 1024, OGX_COLUMN_UTF8},
};
constexpr int kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);
constexpr int kFieldMax = 32;
constexpr int kRowsPerGrowth = 30;

// Its address is handed to ogxRegisterTable by q9srv_rmtfile_register.
q9srv_rmtfile_manager* g_manager = nullptr;

// A filter value of `length` bytes, at most kFieldMax, without trailing
// blanks and zeros.
std::string filterValue(const ROZ1_OZUZOROVEV& entry) {
  // A negative length or a null value gives an empty string. For value "NODE1" followed by three
  // blanks with length 8, n is 8 and the result is "NODE1".
  int n = entry.valueLength < kFieldMax ? entry.valueLength : kFieldMax;
  if (n < 0 || entry.value == nullptr) n = 0;
  std::string s(entry.value != nullptr ? entry.value : "", static_cast<size_t>(n));
  // The copy is cut at the first NUL, so bytes after an embedded terminator are dropped before
  // blanks are trimmed.
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void blankFill(char* field, size_t length, const std::string& value) {
  // The field gets no terminator: "AB" in 32 bytes becomes "AB" and 30 blanks, and a value longer
  // than the field is cut.
  memset(field, ' ', length);
  memcpy(field, value.data(), value.size() < length ? value.size() : length);
}

// The file-name prefix must be three name characters and the release two
// digits: they become part of a path.
bool validFileNameParts(const std::string& prefix, const std::string& release) {
  // Any other size fails at once. For example, "AB_" with "06" passes, while "AB/" with "06" does
  // not.
  if (prefix.size() != 3 || release.size() != 2) return false;
  for (char c : prefix)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  for (char c : release)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

q9srv_rmtfile_base::q9srv_rmtfile_base(RequestDetail* detail, ContextInfo* context,
                                       TableManager* manager)
    : qyogx(detail, context, manager) {
  SetRowSize(sizeof(q9srv_rmtfile_row));
  SetAllocationDefault(kRowsPerGrowth);
}

void q9srv_rmtfile_base::PrintSelf() {
  QTR1_FUNCTION("q9srv_rmtfile_base::PrintSelf");
  ogxPrintSelf(this, "q9srv_rmtfile_base", kColumns, kColumnCount);
  // The column layout is always printed, but the row values only when QTR1_FLOW tracing is on.
  if (!(qtr1_mask & QTR1_FLOW)) return;
  for (int i = 0; i < NumDataItems(); ++i) {
    const auto* row = reinterpret_cast<const q9srv_rmtfile_row*>(Data(i));
    if (row == nullptr) continue;
    // The precisions bound each print to its field's length, since the fields are blank padded and
    // need not end in a NUL.
    QTR1_TRACE_IF(QTR1_FLOW, "\t\tfilerow=\"%.512s\"\n", row->filerow);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\toriginnode=\"%.32s\"\n", row->originnode);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\trmtfile=\"%.32s\"\n", row->rmtfile);
    QTR1_TRACE_IF(QTR1_FLOW, "\t\tfilerowU8=\"%.1024s\"\n", row->filerowU8);
  }
}

// kColumnCount - 1 gives 3, so column info covers filerow, originnode and rmtfile, while
// ColumnIsException and PrintSelf pass all four.
unsigned long q9srv_rmtfile_base::NumColumns() { return kColumnCount - 1; }

unsigned long q9srv_rmtfile_base::GetColumnInfo(ColumnInfo* info, int column) {
  return ogxGetColumnInfo(kColumns, NumColumns(), info, column);
}

int q9srv_rmtfile_base::ColumnIsException(char* row, char* column, _IntfOper oper, char* value) {
  return ogxColumnIsException(this, kColumns, kColumnCount, row, column, oper, value);
}

unsigned long q9srv_rmtfile_base::AddData(char* rows, int n) { return ogxAddData(this, rows, n); }

q9srv_rmtfile_agent::q9srv_rmtfile_agent(RequestDetail* detail, ContextInfo* context,
                                         TableManager* manager)
    : q9srv_rmtfile_base(detail, context, manager) {
  // All parsing happens at construction. TakeSample only uses _errorFlag, _fileName, _fileType and
  // _applKey_tableName as left here.
  TakeSampleConstructor();
}

q9srv_rmtfile_agent::~q9srv_rmtfile_agent() { TakeSampleDestructor(); }

void q9srv_rmtfile_agent::TakeSampleConstructor() {
  QTR1_FUNCTION("q9srv_rmtfile_agent::TakeSampleConstructor");
  QTR1_TRACE_IF(QTR1_FLOW, "<@%p> Remote File Request\n", static_cast<void*>(this));
  _errorFlag = 0;
  _fileType = 0;
  memset(&_rmtfileData, 0, sizeof(_rmtfileData));

  std::string originNode, selector;
  bool haveOrigin = false, haveSelector = false;
  ResetGetFilterInfo();
  ROZ1_OZUZOROVEV entry{};
  // A later filter on the same column replaces an earlier one, and an all-blank value counts as
  // absent.
  while (GetFilterInfo(&entry) != OGX_FILTER_END) {
    QTR1_TRACE_IF(QTR1_FLOW, "Filter for column <%-10.10s>\n", entry.columnName);
    // Names are compared as prefixes of 10 and 7 characters, so a column named RMTFILEX would also
    // match RMTFILE.
    if (strncmp(entry.columnName, "ORIGINNODE", 10) == 0) {
      originNode = filterValue(entry);
      haveOrigin = !originNode.empty();
    } else if (strncmp(entry.columnName, "RMTFILE", 7) == 0) {
      selector = filterValue(entry);
      haveSelector = !selector.empty();
    }
  }
  if (!haveOrigin) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: ORIGINNODE was NULL.\n");
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  if (!haveSelector) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: RMTFILE was NULL.\n");
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_FLOW, "ORIGINNODE <%s>\n", originNode.c_str());
  QTR1_TRACE_IF(QTR1_FLOW, "RMTFILE <%s>\n", selector.c_str());
  blankFill(_rmtfileData.originnode, sizeof(_rmtfileData.originnode), originNode);
  blankFill(_rmtfileData.rmtfile, sizeof(_rmtfileData.rmtfile), selector);
  QTR1_TRACE_IF(QTR1_FLOW, "Using originnode <%s> rmtfile <%s>\n", originNode.c_str(),
                selector.c_str());

  const char* pattern = nullptr;
  // Only the selector's first four characters pick the type and the three-letter part of the file
  // name; "*CATALOG" and "*CAT" both request the catalog.
  if (selector.compare(0, 4, "*CAT") == 0) {
    _fileType = RMTFILE_CATALOG;
    pattern = "CAT";
    QTR1_TRACE_IF(QTR1_FLOW, "<@%p> Catalog Request.\n", static_cast<void*>(this));
  } else if (selector.compare(0, 4, "*ATT") == 0) {
    _fileType = RMTFILE_ATTRIBUTE;
    pattern = "ATR";
    QTR1_TRACE_IF(QTR1_FLOW, "<@%p> Attribute Request.\n", static_cast<void*>(this));
  } else if (selector.compare(0, 4, "*ODI") == 0) {
    _fileType = RMTFILE_OBJECT_DEFINITION;
    pattern = "ODI";
    QTR1_TRACE_IF(QTR1_FLOW, "<@%p> ODI Request.\n", static_cast<void*>(this));
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: RMTFILE <%s> not recognized\n", selector.c_str());
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }

  QTR1_TRACE_IF(QTR1_FLOW, "Searching for colon delimiter in node @%p <%s>\n",
                static_cast<const void*>(originNode.c_str()), originNode.c_str());
  size_t colon = originNode.find(':');
  // A missing colon, or one at the start, means there is no source name.
  if (colon == std::string::npos || colon == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: sourceName was NULL.\n");
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  const std::string srcName = originNode.substr(0, colon);
  QTR1_TRACE_IF(QTR1_FLOW, "Using srcName <%s>\n", srcName.c_str());
  const std::string rest = originNode.substr(colon + 1);
  if (rest.empty()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: applKey_tableName_RR was NULL.\n");
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Using applKey_tableName_RR <%s>\n", rest.c_str());
  // Five characters at least: three for the prefix and two for the release. With originnode
  // "SRV:ABC1234506", rest is "ABC1234506", giving _applKey_tableName "ABC12345", prefix "ABC" and
  // release "06".
  if (rest.size() < 5) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: applKey_tableName_RR <%s> is too short.\n", rest.c_str());
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  snprintf(_applKey_tableName, sizeof(_applKey_tableName), "%s",
           rest.substr(0, rest.size() - 2).c_str());
  QTR1_TRACE_IF(QTR1_FLOW, "Using _applKey_tableName <%s>\n", _applKey_tableName);
  const std::string prefix = rest.substr(0, 3);
  const std::string release = rest.substr(rest.size() - 2);
  QTR1_TRACE_IF(QTR1_FLOW, "Using fileNamePrefix <%s>\n", prefix.c_str());
  QTR1_TRACE_IF(QTR1_FLOW, "Using fileNameRR <%s>\n", release.c_str());
  if (!validFileNameParts(prefix, release)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: file name prefix <%s> or release <%s> is not valid.\n",
                  prefix.c_str(), release.c_str());
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }

  char shortName[16];
  // With prefix "ABC", a catalog request and release "06", the short name is "ABCCAT06".
  snprintf(shortName, sizeof(shortName), "%s%s%s", prefix.c_str(), pattern, release.c_str());
  char* full = YQZ0_ConstructFullyQualifiedName(nullptr, shortName);
  // A name that would not fit in _fileName is refused rather than cut, so a shortened path is
  // never opened.
  if (full == nullptr || strlen(full) >= sizeof(_fileName)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not build fully qualified file name.\n");
    if (full != nullptr) YQZ0_FreeStorage(full);
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  snprintf(_fileName, sizeof(_fileName), "%s", full);
  YQZ0_FreeStorage(full);
  QTR1_TRACE_IF(QTR1_FLOW, "<@%p> FileName <%s>\n", static_cast<void*>(this), _fileName);
  QTR1_RETURN_VOID();
}

void q9srv_rmtfile_agent::TakeSampleDestructor() {
  QTR1_FUNCTION("q9srv_rmtfile_agent::TakeSampleDestructor");
  QTR1_TRACE_IF(QTR1_STORAGE, "<@%p> Remote File Request ended\n", static_cast<void*>(this));
}

unsigned long q9srv_rmtfile_agent::TakeSample() {
  QTR1_FUNCTION("q9srv_rmtfile_agent::TakeSample");
  QTR1_TRACE_IF(QTR1_FLOW, "<@%p> TakeSample request\n", static_cast<void*>(this));
  // A request that failed in the constructor adds no rows.
  if (_errorFlag != 0) QTR1_RETURN(0UL);

  applicationProbeList* probes = getApplicationProbeList();
  applDataStore* holder = nullptr;
  // acquireUDL may fail. holder is what releaseUDL gets back in held's destructor, on every return
  // path.
  userDataList* const udl =
      probes != nullptr ? probes->acquireUDL(_applKey_tableName, &holder) : nullptr;
  // Held until the sample is done (the application may go offline
  // meanwhile), released on every path with no lock held.
  struct heldDefinitions {
    applDataStore* store;
    ~heldDefinitions() { applicationProbeList::releaseUDL(store); }
  } held{holder};
  // ODI files are still read without definitions, with no lock taken; catalog and attribute files
  // require them.
  if (udl != nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "userDataList pointer resolved at @%p for fileName <%s>\n",
                  static_cast<void*>(udl), _fileName);
  } else if (_fileType == RMTFILE_OBJECT_DEFINITION) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Note: could not resolve userDataList object using applKey/tableName <%s> for "
                  "fileName <%s>\n",
                  _applKey_tableName, _fileName);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: could not resolve userDataList object using applKey/tableName <%s> for "
                  "fileName <%s> - dynamic upload not performed\n",
                  _applKey_tableName, _fileName);
    _errorFlag = 1;
    QTR1_RETURN(0UL);
  }

  ClearCount();
  const int type = _get_sampletype();
  // Only demand samples read the file; every other type returns with no rows added.
  switch (type) {
    case IntfSampleType_undefined:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: IntfSampleType_undefined not supported\n");
      QTR1_RETURN(0UL);
    case IntfSampleType_exception:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: IntfSampleType_exception ignored\n");
      QTR1_RETURN(0UL);
    case IntfSampleType_interval:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: IntfSampleType_interval ignored\n");
      QTR1_RETURN(0UL);
    case IntfSampleType_demand:
      break;
    default:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: %d is an unknown IntfSampleType\n", type);
      QTR1_RETURN(0UL);
  }
  if (udl == nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "<@%p> IntfSampleType_demand Request\n", static_cast<void*>(this));
    readFile();
    QTR1_RETURN(0UL);
  }
  // The file is read under the definitions' lock, which is released on
  // every path.
  const void* lock = udl->lockAddress();
  QTR1_TRACE_IF(QTR1_FLOW, "<@%p> IntfSampleType_demand Request: _udl<@%p> lock<@%p>\n",
                static_cast<void*>(this), static_cast<void*>(udl), lock);
  // readLocked runs readFile with the definitions' lock held and reports whether taking or
  // releasing the lock failed; either failure sets _errorFlag.
  switch (udl->readLocked([this] { readFile(); })) {
    case userDataList::kReadDone:
      break;
    case userDataList::kReadLockFailed:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: <@%p> Unable to acquire _udl<@%p> lock<@%p>\n",
                    static_cast<void*>(this), static_cast<void*>(udl), lock);
      _errorFlag = 1;
      break;
    case userDataList::kReadUnlockFailed:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: <@%p> Unable to release _udl<@%p> lock<@%p>\n",
                    static_cast<void*>(this), static_cast<void*>(udl), lock);
      _errorFlag = 1;
      break;
  }
  QTR1_RETURN(0UL);
}

namespace {
// An optional function called right after the file opens and before any row is read; it is set
// through setOpenedHook.
std::atomic<void (*)()> g_openedHook{nullptr};
}  // namespace

void q9srv_rmtfile_agent::setOpenedHook(void (*hook)()) { g_openedHook.store(hook); }

void q9srv_rmtfile_agent::readFile() {
  QTR1_FUNCTION("q9srv_rmtfile_agent::readFile");
  // Served only as the agent wrote it: a regular file of its own user that
  // no other user may change, never through a link (a link planted in the
  // work folder must not hand another file's contents to the hub).
  const int fd = QSF1_OpenTrusted(_fileName, O_RDONLY, 022);
  FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (file == nullptr) {
    const int err = errno;
    // When fdopen fails the descriptor is still open, so it is closed here; errno was saved first
    // so that close cannot change what is traced.
    if (fd >= 0) close(fd);
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to open %s file, errno=%d (%s)\n", _fileName, err,
                  QSF1_ErrorText(err));
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_STORAGE, "<@%p> rmtfile @%p <%s> opened\n", static_cast<void*>(this),
                static_cast<void*>(file), _fileName);
  if (void (*hook)() = g_openedHook.load()) hook();

  // Only ODI files on an internationalized framework use the 1023-byte UTF-8 column; all others
  // use the 511-byte filerow.
  const bool utf8Layout =
      _fileType == RMTFILE_OBJECT_DEFINITION && OGX_IsInternationalizedZHX() != 0;
  // Chunk and piece limits in bytes; the row field holds the chunk and its
  // terminator.
  const size_t chunkMax = utf8Layout ? 1023 : 511;
  char* target = utf8Layout ? _rmtfileData.filerowU8 : _rmtfileData.filerow;
  if (utf8Layout) {
    QTR1_TRACE_IF(QTR1_FLOW, "_fileType <%d> NLS ZHX version <%d> build <%d>\n", _fileType, 1, 0);
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "_fileType <%d> non-NLS ZHX\n", _fileType);
  }

  std::string chunk;
  int count = 0;
  bool readAny = false;
  // Emits chunk[0, length) as one row: filerow blank padded, filerowU8
  // zero filled, the text in the layout's column.
  auto emit = [&](size_t length) {
    // Both columns are reset for every row, so no text from an earlier row remains. length never
    // exceeds chunkMax, which leaves the field's last byte as a blank or a zero.
    memset(_rmtfileData.filerow, ' ', sizeof(_rmtfileData.filerow));
    memset(_rmtfileData.filerowU8, 0, sizeof(_rmtfileData.filerowU8));
    memcpy(target, chunk.data(), length);
    AddData(reinterpret_cast<char*>(&_rmtfileData), 1);
    ++count;
    QTR1_TRACE_IF(QTR1_DETAIL, utf8Layout ? "count=%d len=%zu len(rmtfileData.filerowU8)=%zu\n"
                                          : "count=%d len=%zu len(rmtfileData.filerow)=%zu\n",
                  count, chunk.size(), length);
  };
  // The chunk up to its last line feed, or false when it has none.
  auto emitToLastFeed = [&]() -> bool {
    // The emitted text stops before the last line feed, and the feed itself is not sent.
    size_t feed = chunk.rfind('\n');
    if (feed == std::string::npos) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: could not find LF in <%s> file\n", _fileName);
      // A chunk with no line feed cannot be split at a line, so it is dumped and reading stops
      // with _errorFlag set.
      YQZ0_PrintDump(chunk.data(), 0, static_cast<int>(chunk.size()));
      _errorFlag = 1;
      return false;
    }
    emit(feed);
    return true;
  };

  // fgets reads at most chunkMax bytes per call, so a single piece always fits in a chunk.
  std::vector<char> piece(chunkMax + 1);
  bool stopped = false;
  while (fgets(piece.data(), static_cast<int>(piece.size()), file) != nullptr) {
    const size_t length = strlen(piece.data());
    if (length == 0) continue;
    readAny = true;
    // Whole pieces are gathered while they fit. With chunkMax 511 and 200-byte lines, the chunk
    // holds 400 bytes and a third line would make 600, so 399 bytes (two lines with the feed
    // between them) go out and the chunk restarts with the third line.
    if (chunk.size() + length <= chunkMax) {
      chunk.append(piece.data(), length);
      continue;
    }
    if (!emitToLastFeed()) {
      stopped = true;
      break;
    }
    chunk.assign(piece.data(), length);
  }

  if (!stopped) {
    // An empty file is an error. A file that never filled a chunk has count 0 here and still gets
    // its one row below.
    if (!readAny) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: No file records were read for <%s> errno <%d>\n",
                    _fileName, errno);
      _errorFlag = 1;
    } else {
      if (count == 0)
        QTR1_TRACE_IF(QTR1_DETAIL, "Note: setting recEmit flag for file <%s> which is less than %d bytes\n",
                      _fileName, utf8Layout ? 1024 : 512);
      if (chunk.empty()) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: RMTFILE was NULL for <%s>\n", _fileName);
      } else if (chunk.back() == '\n') {
        emit(chunk.size() - 1);
      } else {
        // The file's last line has no line feed: the end of the file ends it,
        // so that it is not lost.
        emit(chunk.size());
      }
    }
  }
  QTR1_TRACE_IF(QTR1_FLOW, "<@%p> emitted %d records\n", static_cast<void*>(this), count);
  QTR1_TRACE_IF(QTR1_STORAGE, "<@%p> closing rmtfile @%p\n", static_cast<void*>(this),
                static_cast<void*>(file));
  fclose(file);
  QTR1_RETURN_VOID();
}

q9srv_rmtfile_manager::q9srv_rmtfile_manager() : TableManager("Q9SRV", "RMTFILE") {}

qyogx* q9srv_rmtfile_manager::CreateRequest(RequestDetail* detail, ContextInfo* context) {
  // nothrow: on an allocation failure the framework gets a null request.
  return new (std::nothrow) q9srv_rmtfile_agent(detail, context, this);
}

unsigned long q9srv_rmtfile_register() {
  QTR1_FUNCTION("q9srv_rmtfile_register");
  // The return code from ogxRegisterTable is handed back unchanged.
  unsigned long rc = ogxRegisterTable(&g_manager);
  QTR1_TRACE_IF(QTR1_FLOW, "Registered Q9SRV.RMTFILE manager @%p rc=%lu",
                static_cast<void*>(g_manager), rc);
  QTR1_RETURN(rc);
}
