// Construction of an application's definition list: fetching the definition
// texts, checksums and the version against the work file, the groups and
// their columns, and the work file itself. The definition files are written
// in userDataListFiles.cpp.
#include "userDataList.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agentSettings.h"
#include "keptFile.h"
#include "qkv1.h"
#include "qsf1.h"
#include "qtr1.h"
#include "userDataInfo.h"
#include "userDataListEntry.h"
#include "userDataListText.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// The fetch functions used when no other source is set: fetchDefinitions calls them in the order
// applications, attributes, help. g_source is the one in use and is shared by every list; it is
// read again on each fetchDefinitions call.
const userDataListSource kHubSource = {dc_getApplications, dc_getApplAttributes, dc_getApplHelp};
const userDataListSource* g_source = &kHubSource;

// The version given when no usable work file exists and the definition files show nothing newer.
// startOver also uses it as a floor: a disk version at or below it is not incremented.
const char kInitialVersion[] = "06.00.00";

// The cast keeps bytes above 127 out of the negative range, which isalnum does not accept. The
// constructor uses this test on the three-character key that becomes part of file names.
bool isNameChar(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// If p[0] is the terminator, the && stops before p[1] is read, so a one-character string is not
// overrun.
bool isTwoDigits(const char* p) {
  return isdigit(static_cast<unsigned char>(p[0])) && isdigit(static_cast<unsigned char>(p[1]));
}

// "dd.dd.dd"
bool isVersionText(const char* v) {
  // The length test comes first, so the index tests never read past the terminator. For example,
  // "06.10.03" passes, while "6.10.03" fails on its length.
  return strlen(v) == 8 && isTwoDigits(v) && v[2] == '.' && isTwoDigits(v + 3) && v[5] == '.' &&
         isTwoDigits(v + 6);
}

// Copies at most size - 1 characters and terminates.
void copyCut(char* to, size_t size, const char* from) {
  // strnlen is bounded by size - 1, so `from` need not be terminated within `size`, and a null
  // `from` gives an empty string. With size 9 and "06.00.00x", eight characters are copied. size
  // must be at least 1.
  size_t n = from ? strnlen(from, size - 1) : 0;
  if (n) memcpy(to, from, n);
  to[n] = '\0';
}

// Frees the texts of one record and zeroes it back to "no group".
void clearChecksumInfo(checksumInfo* info) {
  // The memset also nulls both text pointers, so a second call only frees null pointers, which
  // free ignores. The sampleType '?' matches the state the constructor gives a fresh record.
  free(info->attrInfo);
  free(info->attrInfoWithoutAtomicUnicode);
  memset(info, 0, sizeof *info);
  info->sampleType = '?';
}

// One line of the work file, however long; false at the end of the file.
bool readLine(FILE* file, std::string* line) {
  // The newline is dropped but a '\r' stays; compareWithWorkFile strips it. An empty line in the
  // middle of the file returns true with an empty string. A last line without a newline is still
  // returned, and only a read that gathers nothing at EOF returns false.
  line->clear();
  int c;
  while ((c = fgetc(file)) != EOF) {
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
  }
  return !line->empty();
}

// The work file decides which version the tables get: it is read only when
// it is a regular file of the running user that no other user may change
// (never through a link); one of the agent's own left open to others is
// taken over. Anything else is traced with what makes it trusted again and
// passed over, as if there were none; the next write replaces it.
FILE* openWorkFile(const char* path) {
  QTR1_FUNCTION("openWorkFile");
  // ENOENT is the ordinary first start and is not traced. Any other refusal is traced with
  // keptFileRemedy's text. In both cases null is returned, and calculateChecksum treats that as
  // having no work file.
  int fd = openKeptFile(path, 022, "work file");
  if (fd < 0) {
    if (errno != ENOENT)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: work file <%s> not used: %s", path, keptFileRemedy(errno));
    QTR1_RETURN((FILE*)nullptr);
  }
  FILE* file = fdopen(fd, "r");
  // When fdopen fails, no FILE owns the descriptor, so it is closed here. On success, the caller's
  // fclose closes it.
  if (!file) close(fd);
  QTR1_RETURN(file);
}

// Versions "VV.RR.MM" compare as texts of the same form.
bool isVersion(const std::string& v) {
  // Both fields have a fixed width of two digits, so comparing the strings gives the same order as
  // comparing the numbers: "06.09.00" < "06.10.00".
  return v.size() == 8 && isdigit(static_cast<unsigned char>(v[0])) && isdigit(static_cast<unsigned char>(v[1])) &&
         v[2] == '.' && isdigit(static_cast<unsigned char>(v[3])) && isdigit(static_cast<unsigned char>(v[4])) &&
         v[5] == '.' && isdigit(static_cast<unsigned char>(v[6])) && isdigit(static_cast<unsigned char>(v[7]));
}

// The latest version that the object-definition files of `applKey` on disk
// carry ("*PROJ: KEY,VV.RR.MM", one file per release RR); empty when none.
// They outlive a work file that is lost or refused: the tables' version must
// not fall behind them.
std::string latestDefinitionVersion(const char* applKey) {
  QTR1_FUNCTION("latestDefinitionVersion");
  std::string latest;
  // Each file is searched for a line starting with this head. For key "ABC" the head is "*PROJ:
  // ABC,".
  const std::string head = std::string("*PROJ: ") + applKey + ",";
  for (int release = 0; release <= 99; ++release) {
    char shortName[32];
    // The name is the key, then "ODI", then the two-digit release. For key "ABC" and release 7
    // this gives "ABCODI07". The key has already been checked to be three characters, so the name
    // fits.
    snprintf(shortName, sizeof shortName, "%sODI%02d", applKey, release);
    char* full = YQZ0_ConstructFullyQualifiedName(nullptr, shortName);
    // A name that cannot be built is passed over without a trace, the same as a missing file.
    if (!full) continue;
    const int fd = openKeptFile(full, 022, "object-definition file");
    // A missing release file is normal. Any other refusal is traced, and the scan goes on with the
    // next release.
    if (fd < 0 && errno != ENOENT)
      QTR1_TRACE_IF(QTR1_ERROR, "Warning: object-definition file <%s> not read: %s", full, keptFileRemedy(errno));
    // The full name is only needed for the trace, so it is freed before fd is tested.
    YQZ0_FreeStorage(full);
    if (fd < 0) continue;
    FILE* file = fdopen(fd, "r");
    if (!file) {
      close(fd);
      continue;
    }
    std::string line;
    // Only the first 64 lines of each file are looked at. The first line that starts with the head
    // settles that file, even when its version is malformed.
    for (int n = 0; n < 64 && readLine(file, &line); ++n, line.clear()) {
      if (line.compare(0, head.size(), head) != 0) continue;
      // The version is the eight characters after the comma: "*PROJ: ABC,06.03.02" gives
      // "06.03.02".
      const std::string v = line.substr(head.size(), 8);
      // The largest valid version across all release files is kept.
      if (isVersion(v) && v > latest) latest = v;
      break;
    }
    fclose(file);
  }
  return latest;
}

}  // namespace

void setUserDataListSource(const userDataListSource* source) {
  // A null source restores the default fetch functions.
  g_source = source ? source : &kHubSource;
}

userDataList::userDataList(const char* name) {
  QTR1_FUNCTION("userDataList::userDataList");
  // Step 1: the lock, held until the definitions are complete.
  _lockOk = YQZ0_InitializeMutex(&_lock) == 0;
  QTR1_TRACE_IF(QTR1_STORAGE, "Initializing mutex for userDataList @%p applName <%s>",
                static_cast<void*>(this), name ? name : "");
  // lock() calls fail() itself on error. The separate fail() covers a mutex that never
  // initialized, in which case lock() is not reached.
  if (!_lockOk || !lock()) fail();

  // Step 2: the checksum records of the current groups.
  int records = getMaxAttrGroupPerAppl();
  // The count is clamped to 0 .. kMaxChecksumInfo so the fixed _checksumInfo array is not overrun;
  // a negative count allocates nothing.
  if (records > kMaxChecksumInfo) records = kMaxChecksumInfo;
  if (records < 0) records = 0;
  if (!_errorState) {
    QTR1_TRACE_IF(QTR1_STORAGE, "Allocating %d checksumInfo structures", records);
    for (int i = 0; i < records; ++i) {
      _checksumInfo[i] = static_cast<checksumInfo*>(calloc(1, sizeof(checksumInfo)));
      if (!_checksumInfo[i]) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for _checksumInfo[%d]",
                      static_cast<int>(sizeof(checksumInfo)), i);
        fail();
        break;
      }
      _checksumInfo[i]->sampleType = '?';
      // The count is advanced after each successful calloc, so freeStorage frees exactly the
      // records that exist, even when a later allocation fails.
      _checksumInfoCount = i + 1;
    }
  }

  // Step 3: affinity, stamp, names and the work file.
  if (!_errorState) {
    const char* affinity = YQZ0_QueryProductSpec(YQZ2_SUBNODE_AFF_STRING);
    if (!affinity) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_QueryProductSpec(YQZ2_SUBNODE_AFF_STRING) returned NULL.");
      fail();
    } else {
      copyCut(subnodeAffinity, sizeof subnodeAffinity, affinity);
    }
  }
  if (!_errorState) {
    // If the time call returns null, stamp keeps whatever it held. The returned text is released
    // with free.
    if (char* now = YQZ0_GetBrenwickTime(0)) {
      copyCut(stamp, sizeof stamp, now);
      free(now);
    }
    copyCut(applName, sizeof applName, name);
    // applNameRR starts as the plain name and gets RR appended only in step 5, once
    // calculateChecksum has settled the version.
    copyCut(applNameRR, sizeof applNameRR, applName);
    copyCut(applKey, sizeof applKey, applName);
    // The key names files: refuse anything but name characters.
    bool keyOk = strlen(applKey) == 3;
    for (int i = 0; keyOk && i < 3; ++i) keyOk = isNameChar(applKey[i]);
    if (!keyOk) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: application name <%s> does not begin with three name characters",
                    applName);
      fail();
    }
  }
  if (!_errorState) {
    char shortName[16];
    // The work file name is derived from the key, so applications with different keys use
    // different work files.
    snprintf(shortName, sizeof shortName, "yqzaw%s", applKey);
    char* full = YQZ0_ConstructFullyQualifiedName(nullptr, shortName);
    // A path that does not fit is refused rather than cut, because a cut path would name a
    // different file.
    if (!full || strlen(full) >= sizeof _workFile) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not build fully qualified file name.");
      fail();
    } else {
      copyCut(_workFile, sizeof _workFile, full);
    }
    if (full) YQZ0_FreeStorage(full);
  }

  // Step 4: checksums and version.
  bool mustWrite = false;
  // The result is true only when the files must be written again and no error occurred. The same
  // call also sets cvrm, lvrm, priorVersion and RR.
  if (!_errorState) mustWrite = calculateChecksum();

  // Step 5 .. 8: groups, help prefixes, attributes.
  if (!_errorState) snprintf(applNameRR, sizeof applNameRR, "%s%s", applName, RR);
  if (!_errorState) addAttrGroups();
  if (!_errorState) {
    // WHEN and PC are read before settleDescription, which uses _whenValue and productCode to
    // decide how many leading characters of the help to skip.
    getWhenFromHelp();
    if (!_errorState) getProductCodeFromHelp();
    if (!_errorState) settleDescription();
  }
  // Attributes are attached to entries that addAttrGroups created; addAttrInfo fails for a group
  // that has no entry.
  if (!_errorState) addAttributes();

  // Step 9: the files are written without the lock (setTableName takes it).
  if (_lockOk) unlock();
  // printList takes the lock itself, so it runs only after the unlock.
  if (!_errorState && (qtr1_mask & QTR1_FLOW) && QF_Debug() == 1) printList();
  // Files are written only when calculateChecksum asked for it, so unchanged definitions leave the
  // files on disk as they are.
  if (!_errorState && mustWrite) {
    if (generateFiles(_workFile) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: generateFiles failed.");
      fail();
    } else {
      _filesWritten = true;
    }
  }

  // Step 10.
  freeStorage();
  QTR1_RETURN_VOID();
}

userDataList::~userDataList() {
  QTR1_FUNCTION("userDataList::~userDataList");
  // freeStorage already ran at the end of construction; it nulled every pointer and zeroed the
  // counts, so running it again frees nothing twice.
  freeStorage();
  emptyList();
  // The mutex is destroyed only when it was initialized.
  if (_lockOk) {
    int rc = pthread_mutex_destroy(&_lock);
    if (rc != 0)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_mutex_destroy failed. rc=%d errno=%d", rc, errno);
  }
  QTR1_RETURN_VOID();
}

bool userDataList::lock() {
  // A failure to take the lock marks the whole list failed; readLocked avoids this method for that
  // reason.
  if (!_lockOk || YQZA_GetLock(&_lock, this) != 0) {
    fail();
    return false;
  }
  return true;
}

void userDataList::unlock() {
  if (YQZA_ReleaseLock(&_lock, this) != 0) fail();
}

void userDataList::freeStorage() {
  free(_applInfo);
  free(_attrInfo);
  free(_helpInfo);
  // The pointers are nulled and the counts reset, so the constructor and the destructor can both
  // call this method.
  _applInfo = _attrInfo = _helpInfo = nullptr;
  free(_tableNameList);
  free(_attrGroupList);
  _tableNameList = _attrGroupList = nullptr;
  // Only the first domainsWrittenIndex entries of _domainsWritten are freed.
  for (int i = 0; i < domainsWrittenIndex; ++i) {
    free(_domainsWritten[i]);
    _domainsWritten[i] = nullptr;
  }
  domainsWrittenIndex = 0;
  for (int i = 0; i < _checksumInfoCount; ++i) {
    if (_checksumInfo[i]) clearChecksumInfo(_checksumInfo[i]);
    free(_checksumInfo[i]);
    _checksumInfo[i] = nullptr;
  }
  _checksumInfoCount = 0;
}

void userDataList::emptyList() {
  QTR1_FUNCTION("userDataList::emptyList");
  while (head) {
    userDataListEntry* entry = head;
    userDataListEntry* next = entry->getNext();
    // Each pass removes the current head and moves head to its successor. An entry that is its own
    // successor, or has none, is the last one, and head becomes null.
    head = (next == entry) ? nullptr : next;
    delete entry;
    --_noOfElements;
  }
  // The count drops by one per deleted entry, so a count left above zero means more entries were
  // counted than were reached from head.
  if (_noOfElements > 0)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: _noOfElements %d is not 0 at exit.", _noOfElements);
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// Definitions and version
// ---------------------------------------------------------------------------

bool userDataList::fetchDefinitions() {
  QTR1_FUNCTION("userDataList::fetchDefinitions");
  struct fetch {
    short (*call)(int*, char**, const char*, int);
    char** into;
    const char* failText;
    const char* allocText;
  };
  // All three calls have the same signature. Each callee's buffer is copied with strdup and then
  // released with free, so the list owns only its own copies.
  const fetch fetches[] = {
      {g_source->getApplications, &_applInfo, "Error: dc_getApplications<%s> failed",
       "Error: allocating %d bytes for _applInfo"},
      {g_source->getApplAttributes, &_attrInfo, "Error: dc_getApplAttributes<%s> failed",
       "Error: allocating %d bytes for _attrInfo"},
      {g_source->getApplHelp, &_helpInfo, "Error: dc_getApplHelp<%s> failed",
       "Error: allocating %d bytes for _helpInfo"},
  };
  bool ok = true;
  for (size_t i = 0; i < sizeof fetches / sizeof fetches[0]; ++i) {
    // The applications text is needed to ask for the rest.
    if (i == 1 && !ok) break;
    int length = 0;
    char* text = nullptr;
    short rc = fetches[i].call(&length, &text, applName, 0);
    // A positive rc or a null text counts as failure. Pointers already filled stay set and are
    // freed later by freeStorage.
    if (rc > 0 || !text) {
      QTR1_TRACE_IF(QTR1_ERROR, fetches[i].failText, applName);
      free(text);
      ok = false;
      continue;
    }
    *fetches[i].into = strdup(text);
    if (!*fetches[i].into) {
      QTR1_TRACE_IF(QTR1_ERROR, fetches[i].allocText, length + 1);
      ok = false;
    }
    free(text);
  }
  QTR1_RETURN(ok);
}

// Steps 4 and 5: the current groups' checksum records.
bool userDataList::buildCurrentChecksums(int maxGroups) {
  QTR1_FUNCTION("userDataList::buildCurrentChecksums");
  // In _applInfo, the first ','-token is the application name. It is followed by ':'-separated
  // group tokens, up to a token that begins with ';'. Each group token is
  // "group,sampleType,TTL[,DP type]".
  udlText groups(_applInfo);
  if (!groups.next(",")) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: applName token missing");
    QTR1_RETURN(false);
  }
  // Group tokens are split apart first: their fields are split with the
  // same kind of cursor.
  std::vector<std::string> tokens;
  for (char* token = groups.next(":"); token && token[0] != ';'; token = groups.next(":"))
    tokens.emplace_back(token);
  // More groups than allocated records fails the list rather than dropping groups.
  if (static_cast<int>(tokens.size()) > maxGroups) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: %d > %d", static_cast<int>(tokens.size()), maxGroups);
    QTR1_RETURN(false);
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    checksumInfo* info = _checksumInfo[i];
    udlText fields(tokens[i].c_str());
    const char* group = fields.next(",");
    if (!group) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: checksum - attrGroup token missing");
      QTR1_RETURN(false);
    }
    copyCut(info->attrGroup, sizeof info->attrGroup, group);
    const char* type = fields.next(",");
    if (!type) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: checksum - sampleType token missing");
      QTR1_RETURN(false);
    }
    // Types 'S', 'K' and 'N' are stored as 'P'; any other first character is kept as it is.
    info->sampleType = (type[0] == 'S' || type[0] == 'K' || type[0] == 'N') ? 'P' : type[0];
    if (!fields.next(",")) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: checksum - TTL token missing for attrGroup <%s>",
                    info->attrGroup);
      QTR1_RETURN(false);
    }
    // The fourth field is optional; its absence is only noted.
    if (!fields.next(","))
      QTR1_TRACE_IF(QTR1_DETAIL, "Note: checksum - DP type token missing for attrGroup <%s>",
                    info->attrGroup);
  }
  _noOfGroups = static_cast<short>(tokens.size());

  // _attrInfo gives one ';'-piece per group, in the same order as the group tokens.
  udlText attrs(_attrInfo);
  for (int i = 0; i < _noOfGroups; ++i) {
    checksumInfo* info = _checksumInfo[i];
    const char* piece = attrs.next(";");
    // A missing piece is taken as empty, giving the text "P," (for type 'P') with length 2.
    std::string t = piece ? piece : "";
    // The + 2 counts the type character and the comma: type 'P' with "a,b" gives "P,a,b", length
    // 5.
    info->length = static_cast<int32_t>(t.size()) + 2;
    // A text without markers is checksummed in full, exactly as stored.
    if (t.find_first_of("@$[") == std::string::npos) {
      std::string text = std::string(1, info->sampleType) + "," + t;
      info->attrInfo = strdup(text.c_str());
      if (!info->attrInfo) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for _checksumInfo[].attrInfo.",
                      info->length + 1);
        QTR1_RETURN(false);
      }
      info->checksum = YQZ0_ComputeCheckSum(info->attrInfo, info->length, 0);
      continue;
    }
    // '@' is dropped. '$' and '[' are kept, but their offsets within the text without '@' are
    // recorded. For t = "x$y@[z": withoutKey is "x$y[z", the atomic offset is 1, the unicode
    // offset is 3 and atomicUnicodeAttrs is 2. Offsets are stored only up to kMaxMarkers, while
    // the counts keep growing.
    std::string withoutKey;
    for (char c : t) {
      if (c == '@') continue;
      if (c == '$' || c == '[') {
        int pos = static_cast<int>(withoutKey.size());
        if (c == '$') {
          if (info->atomicAttrs < checksumInfo::kMaxMarkers) info->atomicOffsets[info->atomicAttrs] = pos;
          ++info->atomicAttrs;
        } else {
          if (info->unicodeAttrs < checksumInfo::kMaxMarkers) info->unicodeOffsets[info->unicodeAttrs] = pos;
          ++info->unicodeAttrs;
        }
        ++info->atomicUnicodeAttrs;
      }
      withoutKey.push_back(c);
    }
    // Zero-filled: with "@" but no markers the checksum covers one zero
    // byte per "@" removed, as recorded work files expect.
    info->attrInfo = static_cast<char*>(calloc(1, info->length + 1));
    if (!info->attrInfo) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for attrInfoWithoutKey", info->length + 1);
      QTR1_RETURN(false);
    }
    // attrInfo keeps the markers, because generateFiles writes it into the work file and
    // compareWithWorkFile finds the offsets from it again.
    snprintf(info->attrInfo, info->length + 1, "%c,%s", info->sampleType, withoutKey.c_str());
    if (info->atomicUnicodeAttrs > 0) {
      std::string plain = std::string(1, info->sampleType) + ",";
      for (char c : withoutKey)
        if (c != '$' && c != '[') plain.push_back(c);
      // With markers, the checksum covers the text without them: for the example above, "P,xyz"
      // with length 5 - 2 + 2 = 5.
      info->length = static_cast<int32_t>(withoutKey.size()) - info->atomicUnicodeAttrs + 2;
      info->attrInfoWithoutAtomicUnicode = strdup(plain.c_str());
      if (!info->attrInfoWithoutAtomicUnicode) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for attrInfoWithoutAtomicUnicode",
                      info->length + 1);
        QTR1_RETURN(false);
      }
      info->checksum = YQZ0_ComputeCheckSum(info->attrInfoWithoutAtomicUnicode, info->length, 0);
    } else {
      info->checksum = YQZ0_ComputeCheckSum(info->attrInfo, info->length, 0);
    }
  }
  QTR1_RETURN(true);
}

bool userDataList::calculateChecksum() {
  QTR1_FUNCTION("userDataList::calculateChecksum");
  const int n = getMaxAttrGroupPerAppl();
  if (n > kMaxChecksumInfo) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: %d > %d", n, kMaxChecksumInfo);
    fail();
    QTR1_RETURN(false);
  }
  // Only as many records as were both allowed and allocated are used.
  const int records = n < _checksumInfoCount ? n : _checksumInfoCount;
  // At least one record is allocated, so the pointer is valid to free even when there are no
  // records.
  checksumInfo* recorded = static_cast<checksumInfo*>(calloc(records > 0 ? records : 1, sizeof(checksumInfo)));
  if (!recorded) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for fileChecksumInfo[%d]",
                  static_cast<int>(sizeof(checksumInfo)), 0);
    fail();
    QTR1_RETURN(false);
  }
  // In personality mode, compareWithWorkFile skips the group and help comparisons; only a missing
  // @HELP line can raise the level.
  const bool personality = YQZ0_QueryProductSpec(0) != nullptr;
  if (personality) QTR1_TRACE_IF(QTR1_DETAIL, "Note: running QF in personality mode");

  bool mustWrite = false;
  if (!fetchDefinitions() || !buildCurrentChecksums(records)) fail();
  // The help checksum is computed only when the fetch succeeded, which guarantees _helpInfo is
  // non-null.
  if (!_errorState) _newHelpChecksum = YQZ0_ComputeCheckSum(_helpInfo, static_cast<int>(strlen(_helpInfo)), 0);

  // Without a usable work file the tables start at the initial version, or
  // just past the version the definition files on disk carry: a version
  // never goes backwards.
  const auto startOver = [&]() {
    const std::string onDisk = latestDefinitionVersion(applKey);
    char newVersion[9] = {};
    if (onDisk.empty() || onDisk <= kInitialVersion || incrementVersion(onDisk.c_str(), newVersion, 'M') != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Initial creation of catalog/attribute tables for applName <%s>", applName);
      copyCut(cvrm, sizeof cvrm, kInitialVersion);
      copyCut(lvrm, sizeof lvrm, kInitialVersion);
      copyCut(priorVersion, sizeof priorVersion, kInitialVersion);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "No usable work file <%s>: the definition files show version %s; generating version %s for "
                    "application <%s>",
                    _workFile, onDisk.c_str(), newVersion, applName);
      copyCut(cvrm, sizeof cvrm, newVersion);
      copyCut(lvrm, sizeof lvrm, newVersion);
      copyCut(priorVersion, sizeof priorVersion, onDisk.c_str());
    }
    mustWrite = true;
  };
  // No work file is opened after a failure, and neither branch below runs.
  FILE* file = _errorState ? nullptr : openWorkFile(_workFile);
  if (!_errorState && !file) {
    startOver();
  } else if (file) {
    QTR1_TRACE_IF(QTR1_FLOW, "File <%s> already exists for applName <%s>", _workFile, applName);
    int level = compareWithWorkFile(file, recorded, records, personality);
    fclose(file);
    // Levels: 0 keeps the recorded version, 1 raises the modification, 2 raises the release, 3
    // starts over, and -1 fails.
    if (level == 3) {
      // Nothing usable recorded: as for a first start.
      startOver();
    } else if (level > 0) {
      char newVersion[9] = {};
      if (level == 1)
        QTR1_TRACE_IF(QTR1_FLOW, "Calling incrementVersion for a modification change.");
      else
        QTR1_TRACE_IF(QTR1_FLOW, "Calling incrementVersion for a release change.");
      // From "06.03.02", level 1 gives "06.03.03" and level 2 gives "06.04.02"; a release
      // increment keeps mm.
      if (incrementVersion(priorVersion, newVersion, level == 1 ? 'M' : 'R') == 0 && !_errorState) {
        copyCut(cvrm, sizeof cvrm, newVersion);
        copyCut(lvrm, sizeof lvrm, newVersion);
        QTR1_TRACE_IF(QTR1_ERROR, "Generating new CAT, ATR & ODI with version %s for application <%s>",
                      cvrm, applName);
        mustWrite = true;
      } else {
        fail();
      }
    } else if (level == 0) {
      // Keeping the version leaves mustWrite false, so nothing is rewritten.
      copyCut(cvrm, sizeof cvrm, priorVersion);
      copyCut(lvrm, sizeof lvrm, priorVersion);
      QTR1_TRACE_IF(QTR1_ERROR, "Preserving existing version %s for application <%s>", cvrm, applName);
    } else {
      fail();
    }
  }

  // Step 9.
  RR[0] = '\0';
  if (!_errorState) {
    RR[0] = cvrm[3];
    RR[1] = cvrm[4];
    RR[2] = '\0';
  }
  // Records past the ones filled are still zero from calloc, so clearing them frees only null
  // pointers.
  for (int i = 0; i < records; ++i) clearChecksumInfo(&recorded[i]);
  free(recorded);
  QTR1_RETURN(mustWrite && !_errorState);
}

// Reads the group records and the help line of the work file and settles the
// change level: 0 none, 1 modification, 2 release, 3 nothing recorded, -1
// error. priorVersion receives the recorded version.
int userDataList::compareWithWorkFile(FILE* file, checksumInfo* recorded, int maxRecords,
                                      bool personality) {
  QTR1_FUNCTION("userDataList::compareWithWorkFile");
  // Each group line is "version group checksum <text>", in group order, and a line containing
  // "@HELP" ends the reading. The version of each group line overwrites priorVersion, so the last
  // one read stands.
  std::string line;
  int count = 0;       // records kept
  bool overflow = false;
  bool helpSeen = false;
  std::string version;
  while (readLine(file, &line)) {
    // A trailing '\r' from CRLF files is removed before parsing.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("@HELP") != std::string::npos) {
      udlText fields(line.c_str());
      if (!fields.next(" ")) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: @HELP token missing from workfile <%s>", _workFile);
        QTR1_RETURN(-1);
      }
      const char* sum = fields.next(" ");
      if (!sum) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Help checksum token missing from workfile <%s>", _workFile);
        QTR1_RETURN(-1);
      }
      _savedHelpChecksum = static_cast<uint16_t>(strtoul(sum, nullptr, 10));
      helpSeen = true;
      break;
    }
    udlText fields(line.c_str());
    const char* v = fields.next(" ");
    if (!v) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: version token missing from workfile <%s>", _workFile);
      QTR1_RETURN(-1);
    }
    const char* group = fields.next(" ");
    if (!group) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: attrGroup token missing from workfile <%s>", _workFile);
      QTR1_RETURN(-1);
    }
    const char* sum = fields.next(" ");
    if (!sum) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: checksum token missing from workfile <%s>", _workFile);
      QTR1_RETURN(-1);
    }
    const char* rest = fields.rest();
    while (rest && *rest == ' ') ++rest;
    size_t restLength = rest ? strlen(rest) : 0;
    // The text after the checksum, with leading spaces skipped, must be enclosed in '<' and '>';
    // the brackets are stripped when the text is stored.
    if (restLength < 2 || rest[0] != '<' || rest[restLength - 1] != '>') {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: registration string token missing from workfile <%s>", _workFile);
      QTR1_RETURN(-1);
    }
    version.assign(v, strnlen(v, 255));
    // Versions beginning with "03" or "04" are read as "06": "04.02.01" becomes "06.02.01".
    if (version.compare(0, 2, "03") == 0 || version.compare(0, 2, "04") == 0) {
      version.replace(0, 2, "06");
      QTR1_TRACE_IF(QTR1_FLOW, "Note: Upgraded version for applName <%s>", applName);
    }
    copyCut(priorVersion, sizeof priorVersion, version.c_str());
    if (!isVersionText(priorVersion)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid version <%s> in workfile <%s>", version.c_str(), _workFile);
      QTR1_RETURN(-1);
    }
    // Lines beyond maxRecords are still checked for a valid version but are not stored; the
    // overflow later forces level 2.
    if (count >= maxRecords) {
      // More groups than this agent allows: a removed group at best.
      overflow = true;
      continue;
    }
    checksumInfo& r = recorded[count];
    r.sampleType = '?';
    copyCut(r.attrGroup, sizeof r.attrGroup, group);
    r.checksum = static_cast<uint16_t>(strtoul(sum, nullptr, 10));
    std::string text(rest + 1, restLength - 2);
    r.attrInfo = strdup(text.c_str());
    int markers = 0;
    // Scanning starts after the type character and the comma, so the offsets match the ones
    // buildCurrentChecksums records. For "P,x$y[z": '$' gives 1 and '[' gives 3, and the length is
    // 7 - 2 = 5.
    for (size_t p = 2; p < text.size(); ++p) {
      const int pos = static_cast<int>(p - 2);
      if (text[p] == '$') {
        if (r.atomicAttrs < checksumInfo::kMaxMarkers) r.atomicOffsets[r.atomicAttrs] = pos;
        ++r.atomicAttrs;
        ++markers;
      } else if (text[p] == '[') {
        if (r.unicodeAttrs < checksumInfo::kMaxMarkers) r.unicodeOffsets[r.unicodeAttrs] = pos;
        ++r.unicodeAttrs;
        ++markers;
      }
    }
    r.atomicUnicodeAttrs = static_cast<uint16_t>(markers);
    r.length = static_cast<int32_t>(text.size()) - markers;
    // partialChecksum covers the current text only as far as the recorded length (or the current
    // length, if shorter). When it equals the recorded checksum, the current text is taken to
    // begin with the recorded one, so the change counts as a modification.
    if (count < _noOfGroups) {
      const checksumInfo* cur = _checksumInfo[count];
      const char* curText = cur->attrInfoWithoutAtomicUnicode ? cur->attrInfoWithoutAtomicUnicode : cur->attrInfo;
      const int curLength = static_cast<int>(strlen(curText));
      int l = r.length;
      if (r.length != curLength) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: attrGroup <%s> fileChecksumInfo[%i]->length: %d attrInfo length: %d",
                      r.attrGroup, count, r.length, curLength);
        if (curLength < l) l = curLength;
      }
      r.partialChecksum = YQZ0_ComputeCheckSum(curText, l, 0);
    } else {
      r.partialChecksum = 0;
      QTR1_TRACE_IF(QTR1_DETAIL, "Note: [%d] attrGroup[%s] from previous registration removed.", count,
                    r.attrGroup);
    }
    ++count;
  }
  // With nothing recorded, the caller treats the file like a first start.
  if (count == 0 && !overflow) QTR1_RETURN(3);
  // Reaching the end without an @HELP line counts as an added group and raises the level to at
  // least 1.
  const bool groupAdded = !helpSeen;
  if (groupAdded)
    QTR1_TRACE_IF(QTR1_DETAIL, "Note: AttrGroup<%s> has been added",
                  count < _noOfGroups ? _checksumInfo[count]->attrGroup : "");

  int level = 0;
  if (!personality) {
    checksumInfo empty;
    memset(&empty, 0, sizeof empty);
    for (int i = 0; i < count; ++i) {
      const checksumInfo& r = recorded[i];
      // A recorded group past the current count is compared with a zeroed record.
      const checksumInfo& cur = i < _noOfGroups ? *_checksumInfo[i] : empty;
      // Equal checksums exclude the markers, so a change in marker counts or offsets still counts
      // as a modification. Offsets are compared only up to kMaxMarkers.
      if (r.checksum == cur.checksum) {
        bool changed = false;
        if (r.atomicAttrs != cur.atomicAttrs && r.unicodeAttrs != cur.unicodeAttrs) {
          QTR1_TRACE_IF(QTR1_ERROR, "Note: Atomic and/or Unicode attributes have changed in attrGroup<%s> for version %s",
                        r.attrGroup, priorVersion);
          changed = true;
        } else if (r.atomicAttrs != cur.atomicAttrs) {
          QTR1_TRACE_IF(QTR1_ERROR, "Note: Atomic attributes have changed in attrGroup<%s> for version %s",
                        r.attrGroup, priorVersion);
          changed = true;
        } else if (r.unicodeAttrs != cur.unicodeAttrs) {
          QTR1_TRACE_IF(QTR1_ERROR, "Note: Unicode attributes have changed in attrGroup<%s> for version %s",
                        r.attrGroup, priorVersion);
          changed = true;
        } else if (r.atomicUnicodeAttrs > 0 && cur.atomicUnicodeAttrs > 0) {
          const int atomics = r.atomicAttrs < checksumInfo::kMaxMarkers ? r.atomicAttrs : checksumInfo::kMaxMarkers;
          const int unicodes = r.unicodeAttrs < checksumInfo::kMaxMarkers ? r.unicodeAttrs : checksumInfo::kMaxMarkers;
          for (int k = 0; k < atomics && !changed; ++k) {
            if (r.atomicOffsets[k] != cur.atomicOffsets[k]) {
              QTR1_TRACE_IF(QTR1_ERROR, "Note: Atomic attributes have changed in attrGroup<%s> for version %s",
                            r.attrGroup, priorVersion);
              changed = true;
            }
          }
          for (int k = 0; k < unicodes && !changed; ++k) {
            if (r.unicodeOffsets[k] != cur.unicodeOffsets[k]) {
              QTR1_TRACE_IF(QTR1_ERROR, "Note: Unicode attributes have changed in attrGroup<%s> for version %s",
                            r.attrGroup, priorVersion);
              changed = true;
            }
          }
        }
        if (changed) {
          if (level < 1) level = 1;
        } else {
          QTR1_TRACE_IF(QTR1_DETAIL, "attrGroup<%s> attributes for version %s have not changed.",
                        r.attrGroup, priorVersion);
        }
      } else {
        QTR1_TRACE_IF(QTR1_ERROR, "Note: attrGroup<%s> attributes for version %s have changed.", r.attrGroup,
                      priorVersion);
        // A differing checksum whose prefix still matches is a modification; otherwise the release
        // level is raised. Level 2 is never lowered by later groups.
        if (r.checksum == r.partialChecksum) {
          QTR1_TRACE_IF(QTR1_FLOW, "Only the mm part of vv.rr.mm has changes.");
          if (level < 1) level = 1;
        } else {
          QTR1_TRACE_IF(QTR1_FLOW, "The rr part of vv.rr.mm has changes.");
          level = 2;
        }
      }
    }
    if (overflow) level = 2;
  }
  if (groupAdded && level < 1) level = 1;
  // The help checksum is consulted only when nothing else changed; a mismatch gives level 1.
  if (level == 0 && !personality) {
    QTR1_TRACE_IF(QTR1_DETAIL, "HelpText Checksum: saved=%d new=%d", _savedHelpChecksum, _newHelpChecksum);
    if (_savedHelpChecksum != _newHelpChecksum) {
      QTR1_TRACE_IF(QTR1_ERROR, "Note: HelpText for application <%s> version %s has changed.", applName,
                    priorVersion);
      level = 1;
    }
  }
  QTR1_RETURN(level);
}

int userDataList::incrementVersion(const char* oldVersion, char* newVersion, char kind) {
  QTR1_FUNCTION("userDataList::incrementVersion");
  char vv[3] = {}, rr[3] = {}, mm[3] = {};
  char* parts[3] = {vv, rr, mm};
  const char* p = oldVersion ? oldVersion : "";
  // The version is split on '.' into three parts of at most two characters each. Any kind other
  // than 'R' increments mm.
  for (int i = 0; i < 3; ++i) {
    size_t n = strcspn(p, ".");
    memcpy(parts[i], p, n < 2 ? n : 2);
    p += n;
    if (*p == '.') ++p;
  }
  const bool release = kind == 'R';
  const char* level = release ? rr : mm;
  int value = 0;
  // A level that is not two digits restarts at 1: "06.ab.03" with 'R' gives "06.01.03".
  if (strlen(level) == 2 && isTwoDigits(level)) {
    value = atoi(level) + 1;
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: type<%c> oldver<%s> V<%s> R<%s> M<%s>", kind, oldVersion ? oldVersion : "",
                  vv, rr, mm);
    value = 1;  // restart the level
  }
  // Level 99 cannot be raised: "06.03.99" with 'M' reaches 100, fails the list and returns 1.
  if (value >= 100) {
    QTR1_TRACE_IF(QTR1_ERROR, release ? "Error: Application release level reached 100."
                                      : "Error: Application modification level reached 100.");
    fail();
    QTR1_RETURN(1);
  }
  const char digits[3] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10), '\0'};
  const std::string next = release ? std::string(vv) + "." + digits + "." + mm
                                   : std::string(vv) + "." + rr + "." + digits;
  // The result is at most eight characters, so the caller's buffer needs 9 bytes.
  copyCut(newVersion, 9, next.c_str());
  QTR1_RETURN(0);
}

// ---------------------------------------------------------------------------
// Groups and attributes
// ---------------------------------------------------------------------------

void userDataList::addAttrGroups() {
  QTR1_FUNCTION("userDataList::addAttrGroups");
  udlText groups(_applInfo);
  // The application name token is skipped, and the groups are split the same way as in
  // buildCurrentChecksums, so the entries follow the order of the checksum records.
  groups.next(",");
  int processed = 0;
  for (char* token = groups.next(":"); token && token[0] != ';'; token = groups.next(":")) {
    int status = addAttrGroup(token);
    if (status != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: addAttrGroup failed - status=%d", status);
      fail();
      QTR1_RETURN_VOID();
    }
    ++processed;
  }
  QTR1_TRACE_IF(QTR1_FLOW, "No more attribute groups.  %d set(s) processed.", processed);
  QTR1_RETURN_VOID();
}

int userDataList::addAttrGroup(const char* token) {
  QTR1_FUNCTION("userDataList::addAttrGroup");
  const int length = static_cast<int>(strlen(token));
  // Tokens over 199 characters are refused, and the first failure in addAttrGroups stops all the
  // remaining groups.
  if (length > 199) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: length of attrGroupInfo %d > %d", length, 200);
    QTR1_RETURN(1);
  }
  // The group name is the text before the first comma. A duplicate name is refused, so a lookup by
  // name finds only one entry.
  std::string group(token, strcspn(token, ","));
  if (getUserDataListEntry(group.c_str())) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Found existing userDataListEntry<%s>", group.c_str());
    QTR1_RETURN(1);
  }
  // Each entry is built with applNameRR, cvrm and priorVersion, so these must be settled before
  // this call; head is set only by the first entry.
  userDataListEntry* entry = new (std::nothrow) userDataListEntry(head, applNameRR, token, cvrm, priorVersion);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating userDataListEntry[%s/%s]", applNameRR, group.c_str());
    QTR1_RETURN(1);
  }
  if (!head) head = entry;
  ++_noOfElements;
  QTR1_RETURN(0);
}

void userDataList::addAttributes() {
  QTR1_FUNCTION("userDataList::addAttributes");
  // The help text begins with the application help up to ','. After it comes one ':'-section per
  // group, read in step with the groups of _attrInfo.
  udlText help(_helpInfo);
  help.field(',');  // the application help
  udlText attrs(_attrInfo);
  // Group names and their ';'-ended attribute lists are read alternately until a group name is
  // empty.
  for (const char* group = attrs.field(','); group && *group; group = attrs.field(',')) {
    const char* list = attrs.field(';');
    const char* section = help.field(':');
    if (!section || !*section) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Note, no attribute help available.");
      // A missing help section is passed on as null.
      section = nullptr;
    }
    int status = addAttrInfo(group, list ? list : "", section);
    if (status != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: addAttrInfo failed - status=%d", status);
      fail();
      break;
    }
  }
  QTR1_RETURN_VOID();
}

int userDataList::addAttrInfo(const char* attrGroup, const char* attrList, const char* helpSection) {
  QTR1_FUNCTION("userDataList::addAttrInfo");
  userDataListEntry* entry = getUserDataListEntry(attrGroup);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: No match found for attrGroup <%s> attrInfo <%s>", attrGroup, attrList);
    QTR1_RETURN(1);
  }
  QTR1_RETURN(static_cast<int>(entry->addAttrInfo(attrList, helpSection)));
}

// ---------------------------------------------------------------------------
// Help prefixes
// ---------------------------------------------------------------------------

void userDataList::getWhenFromHelp() {
  QTR1_FUNCTION("userDataList::getWhenFromHelp");
  const char* help = _helpInfo ? _helpInfo : "";
  const char* comma = strchr(help, ',');
  if (!comma) QTR1_RETURN_VOID();
  const char* when = strstr(help, "WHEN{");
  // WHEN{ is looked for only before the first comma. It is optional, but if present it must begin
  // the help.
  if (!when || when >= comma) QTR1_RETURN_VOID();
  if (when != help) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: WHEN value should be at the beginning of help buffer <%s> in application <%s>",
                  help, applName);
    fail();
    QTR1_RETURN_VOID();
  }
  const char* value = when + 5;
  const char* close = static_cast<const char*>(memchr(value, '}', comma - value));
  // An empty WHEN{} is ignored. A value longer than one character fails the list: "WHEN{Y}" gives
  // 'Y', while "WHEN{YN}" fails.
  if (!close || close == value) QTR1_RETURN_VOID();
  if (close - value > 1) {
    std::string text(value, close - value);
    QTR1_TRACE_IF(QTR1_ERROR, "Error: WHEN value <%s> invalid in application <%s>", text.c_str(), applName);
    fail();
    QTR1_RETURN_VOID();
  }
  _whenValue = *value;
  QTR1_RETURN_VOID();
}

void userDataList::getProductCodeFromHelp() {
  QTR1_FUNCTION("userDataList::getProductCodeFromHelp");
  const char* help = _helpInfo ? _helpInfo : "";
  const char* comma = strchr(help, ',');
  if (!comma) QTR1_RETURN_VOID();
  const char* pc = strstr(help, "PC{");
  if (!pc || pc >= comma) QTR1_RETURN_VOID();
  const char* value = pc + 3;
  // PC{ may stand anywhere before the first comma, and exactly two characters must precede the
  // '}'. "PC{ab}" gives "AB", while "PC{a}" fails the list.
  if (comma - value < 3 || value[0] == '}' || value[1] == '}' || value[2] != '}') {
    std::string text(value, strnlen(value, comma - value));
    QTR1_TRACE_IF(QTR1_ERROR, "Error: PC value <%s> invalid in application <%s>", text.c_str(), applName);
    fail();
    QTR1_RETURN_VOID();
  }
  productCode[0] = value[0];
  productCode[1] = value[1];
  productCode[2] = '\0';
  // A failed upper-case conversion clears the code instead of failing the list.
  if (!YQZ0_ConvertStringToUpper(productCode, 0)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertStringToUpper failed for <%s>", productCode);
    productCode[0] = '\0';
  }
  QTR1_RETURN_VOID();
}

void userDataList::settleDescription() {
  const char* help = _helpInfo ? _helpInfo : "";
  std::string applHelp(help, strcspn(help, ","));
  _haveApplHelp = !applHelp.empty();
  size_t skip = 0;
  // "WHEN{x}" is 7 characters and "PC{xx}" is 6, so both together are 13. This assumes they lead
  // the help in that order: "WHEN{Y}PC{AB}Disk" leaves "Disk". If nothing is left, the default
  // text is used.
  if (_whenValue && productCode[0])
    skip = 13;
  else if (_whenValue)
    skip = 7;
  else if (productCode[0])
    skip = 6;
  _applDescription = applHelp.size() > skip ? applHelp.substr(skip) : "No Application Help Defined";
}

// ---------------------------------------------------------------------------
// Lookups and name lists
// ---------------------------------------------------------------------------

userDataListEntry* userDataList::getUserDataListEntry(const char* attrGroup) const {
  // The walk stops when it is back at head or reaches null. No lock is taken here; the constructor
  // already holds the lock, and setTableName takes it before calling.
  if (!attrGroup || !*attrGroup || !head) return nullptr;
  userDataListEntry* entry = head;
  do {
    if (strcmp(entry->getAttrGroup(), attrGroup) == 0) return entry;
    entry = entry->getNext();
  } while (entry && entry != head);
  return nullptr;
}

// The name is copied into the shared tableName member under the lock. The method returns 1 when
// found and 0 otherwise; generateFiles depends on it before writing each entry.
int userDataList::setTableName(const char* attrGroup) {
  QTR1_FUNCTION("userDataList::setTableName");
  if (!lock()) QTR1_RETURN(0);
  int found = 0;
  userDataListEntry* entry = getUserDataListEntry(attrGroup);
  if (entry && entry->getUDI()) {
    copyCut(tableName, sizeof tableName, entry->getUDI()->getTableName());
    found = 1;
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not find userDataListEntry for <%s>", attrGroup ? attrGroup : "");
  }
  unlock();
  QTR1_RETURN(found);
}

// listType 1 lists every group's table name, and 2 only groups with numerical attributes. Every
// name, including the last, is followed by ';', and an entry without UDI adds only ";". The
// returned text stays owned by the list until the next call or freeStorage.
const char* userDataList::tableNameList(int listType) {
  QTR1_FUNCTION("userDataList::tableNameList");
  if (listType != 1 && listType != 2) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Invalid listType of %d", listType);
    fail();
    QTR1_RETURN(static_cast<const char*>(nullptr));
  }
  if (!lock()) QTR1_RETURN(static_cast<const char*>(nullptr));
  std::string text;
  userDataListIter walk(&head);
  for (userDataListEntry* e = walk.Next(); e; e = walk.Next()) {
    if (listType == 2 && !e->anyNumericalAttrs()) continue;
    if (e->getUDI()) text += e->getUDI()->getTableName();
    text += ";";
  }
  free(_tableNameList);
  _tableNameList = strdup(text.c_str());
  unlock();
  QTR1_RETURN(static_cast<const char*>(_tableNameList));
}

const char* userDataList::attrGroupList(int listType) {
  QTR1_FUNCTION("userDataList::attrGroupList");
  if (listType != 1 && listType != 2) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Invalid listType of %d", listType);
    fail();
    QTR1_RETURN(static_cast<const char*>(nullptr));
  }
  if (!lock()) QTR1_RETURN(static_cast<const char*>(nullptr));
  std::string text;
  userDataListIter walk(&head);
  for (userDataListEntry* e = walk.Next(); e; e = walk.Next()) {
    if (listType == 2 && !e->anyNumericalAttrs()) continue;
    text += e->getAttrGroup();
    text += ";";
  }
  // Unlike tableNameList, the trailing ';' is removed: "G1;G2".
  if (!text.empty()) text.pop_back();
  free(_attrGroupList);
  _attrGroupList = strdup(text.c_str());
  unlock();
  QTR1_RETURN(static_cast<const char*>(_attrGroupList));
}

int userDataList::anyNumericalAttrs(const char* attrGroup) {
  if (!lock()) return 0;
  int any = 0;
  userDataListIter walk(&head);
  // A null attrGroup matches every group. The walk stops at the first nonzero answer.
  for (userDataListEntry* e = walk.Next(); e && !any; e = walk.Next()) {
    if (attrGroup && strcmp(e->getAttrGroup(), attrGroup) != 0) continue;
    any = e->anyNumericalAttrs();
  }
  unlock();
  return any;
}

void userDataList::printList() {
  QTR1_FUNCTION("userDataList::printList");
  if (!lock()) QTR1_RETURN_VOID();
  QTR1_Printf(&qtr1_entry, "userDataList @%p  noOfElements=%d", static_cast<void*>(this), _noOfElements);
  userDataListIter walk(&head);
  for (userDataListEntry* e = walk.Next(); e; e = walk.Next()) e->printSelf();
  unlock();
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

int userDataList::generateFiles(const char* workFile) {
  QTR1_FUNCTION("userDataList::generateFiles");
  // For example, key "ABC" with RR "04" gives "ABC04".
  snprintf(applKeyRR, sizeof applKeyRR, "%s%s", applKey, RR);
  int number = 0;
  userDataListIter walk(&head);
  for (userDataListEntry* e = walk.Next(); e; e = walk.Next()) {
    ++number;
    QTR1_TRACE_IF(QTR1_FLOW, "%d: Generating portions for table <%s>", number, e->getAttrGroup());
    // Only the first entry gets first = 1. The running number is passed to the ATR and ODI
    // writers, and the first failure fails the list and stops writing.
    const int first = number == 1 ? 1 : 0;
    if (!setTableName(e->getAttrGroup()) || generateCATfile(e, first) != 0 ||
        generateATRfile(e, first, number) != 0 || generateODIfile(e, first, number) != 0) {
      fail();
      QTR1_RETURN(1);
    }
  }

  QTR1_TRACE_IF(QTR1_FLOW, "Saving into file <%s> version <%s>", workFile, cvrm);
  std::string work;
  // One line per group is written in the format compareWithWorkFile reads: the new version, the
  // group, the checksum and the text with its markers. The "@HELP" line last ends the records.
  for (int i = 0; i < _noOfGroups; ++i) {
    const checksumInfo* info = _checksumInfo[i];
    char sum[16];
    snprintf(sum, sizeof sum, "%d", info->checksum);
    work += std::string(cvrm) + " " + info->attrGroup + " " + sum + " <" + info->attrInfo + ">\n";
  }
  char sum[16];
  snprintf(sum, sizeof sum, "%d", _newHelpChecksum);
  work += std::string("@HELP ") + sum + " <" + (_helpInfo ? _helpInfo : "") + ">\n";
  const int rc = commitFiles(workFile, work);
  if (rc != 0) fail();
  QTR1_RETURN(rc);
}

// All temporaries are written before the first rename, so a failed write
// (a full disk) changes nothing. The definition files are renamed first and
// the work file last: a kill between the renames leaves the old work file,
// which makes the next start write every file again.
int userDataList::commitFiles(const char* workFile, const std::string& workText) {
  QTR1_FUNCTION("userDataList::commitFiles");
  struct pending {
    std::string path;
    const std::string* text;
    std::string temporary;
  };
  // The files are ordered CAT, ATR, ODI and then the work file; the work file's index is the last
  // one.
  char* names[3] = {qualifiedName("%sCAT%s"), qualifiedName("%sATR%s"), qualifiedName("%sODI%s")};
  std::vector<pending> files;
  int rc = 0;
  // When any name cannot be built, nothing is queued and rc stays 1.
  if (!names[0] || !names[1] || !names[2]) rc = 1;
  if (rc == 0) {
    files.push_back({names[0], &_catText, ""});
    files.push_back({names[1], &_atrText, ""});
    files.push_back({names[2], &_odiText, ""});
    files.push_back({workFile, &workText, ""});
  }
  for (char* name : names)
    if (name) YQZ0_FreeStorage(name);
  for (pending& f : files) {
    // The first failed write stops the loop; the temporaries already written are removed at the
    // end.
    if (!QSF1_WriteTemporaryBeside(f.path, *f.text, f.temporary, 0644)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: errno=%d wrote=%d writing <%s> (%s)", errno, 0, f.path.c_str(),
                    QSF1_ErrorText(errno));
      rc = 1;
      break;
    }
  }
  const size_t workIndex = files.size() - 1;
  for (size_t i = 0; rc == 0 && i < files.size(); ++i) {
    // copyATRfile runs after the three definition files are in place and before the work file is
    // renamed.
    if (i == workIndex) {
      char shortName[32];
      snprintf(shortName, sizeof shortName, "%sATR%s", applKey, RR);
      copyATRfile(shortName, files[1].path.c_str());
    }
    // rename() replaces a link planted at the name; it never follows it.
    if (rename(files[i].temporary.c_str(), files[i].path.c_str()) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: errno=%d wrote=%d writing <%s>", errno, 0, files[i].path.c_str());
      rc = 1;
      break;
    }
    // A cleared temporary marks a rename done, so the cleanup below unlinks only temporaries that
    // were never renamed.
    files[i].temporary.clear();
  }
  for (const pending& f : files)
    if (!f.temporary.empty()) unlink(f.temporary.c_str());
  // The generated texts are dropped whatever the outcome.
  _catText.clear();
  _atrText.clear();
  _odiText.clear();
  QTR1_RETURN(rc);
}

// ---------------------------------------------------------------------------
// Readers on other threads
// ---------------------------------------------------------------------------

userDataList::lockedReadResult userDataList::readLocked(const std::function<void()>& read) {
  QTR1_FUNCTION("userDataList::readLocked");
  // Not lock()/unlock(): those fail the list, and a reader's failure must
  // not change a list that other threads read without the lock.
  if (!_lockOk || YQZA_GetLock(&_lock, this) != 0) QTR1_RETURN(kReadLockFailed);
  try {
    // An exception from read releases the lock and is rethrown. A lock failure returns
    // kReadLockFailed without marking the list failed.
    read();
  } catch (...) {
    YQZA_ReleaseLock(&_lock, this);  // never left held
    throw;
  }
  if (YQZA_ReleaseLock(&_lock, this) != 0) QTR1_RETURN(kReadUnlockFailed);
  QTR1_RETURN(kReadDone);
}
