// The definitions of one application: its attribute groups as a ring of
// userDataListEntry, the version vv.rr.mm settled against the work file of
// the previous start, and the definition files (attribute, catalog and
// object-definition file) written when the definitions are new or changed.
//
// All work happens in the constructor, on the application's probe thread;
// errorState() tells whether the list is usable. Afterwards the list is only
// read: the accessors and getUserDataListEntry take no lock, the name-list
// builders, setTableName, anyNumericalAttrs, printList and readLocked take
// the list's own lock.
//
// Files: the work file "yqzaw<key>" and the definition files "<key>ATR<rr>",
// "<key>CAT<rr>", "<key>ODI<rr>" in the folder YQZ0_ConstructFullyQualifiedName
// gives bare names; the attribute file is copied into ATTRLIB as well. The
// key is the first three characters of the application name and must be
// made of name characters ([A-Za-z0-9_]), the release two digits.
//
// Each file is replaced whole (a temporary beside it, synced and renamed,
// mode 0644): a kill or a failed write leaves every file its old or its new
// version, never a link followed. The work file is renamed last, so until
// it holds the new version the next start writes all files again. A work
// file is read only when it is a regular file of the running user without
// group or other write access; otherwise it is passed over as if absent.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>

class userDataListEntry;

// The checksummed definition of one attribute group, current or recorded
// in the work file.
struct checksumInfo {
  static constexpr int kMaxMarkers = 127;

  char sampleType;                      // "?" until set
  char attrGroup[35];
  char* attrInfo;                       // "<type>,<group>,<attrs without @>", malloc'ed
  int32_t length;                       // bytes the checksum covers
  uint16_t checksum;
  uint16_t partialChecksum;             // recorded records only
  uint16_t atomicAttrs;                 // "$" markers
  uint16_t unicodeAttrs;                // "[" markers
  uint16_t atomicUnicodeAttrs;          // both
  char* attrInfoWithoutAtomicUnicode;   // "<type>," + text without markers; null without markers
  int32_t atomicOffsets[kMaxMarkers];   // positions counted after "<type>,"
  int32_t unicodeOffsets[kMaxMarkers];
};

// Where the definition texts come from: the hub client library by default.
// Each call has the form of dc_getApplications: (length out, text out
// (released with free), application name, 0) -> 0 success, above 0 failure.
struct userDataListSource {
  short (*getApplications)(int* length, char** text, const char* applName, int reserved);
  short (*getApplAttributes)(int* length, char** text, const char* applName, int reserved);
  short (*getApplHelp)(int* length, char** text, const char* applName, int reserved);
};
// Replaces the source (tests); null restores the hub client library.
// REQUIRES: no list is being built.
void setUserDataListSource(const userDataListSource* source);

class userDataList {
 public:
  static constexpr int kMaxChecksumInfo = 256;
  static constexpr int kMaxDomainsWritten = 64;
  static constexpr int kDomainSetMax = 640;

  // Builds the list of `applName` (upper case, 3 to 20 characters).
  explicit userDataList(const char* applName);
  // Deletes the entries (their column tables stop their data threads).
  ~userDataList();

  userDataList(const userDataList&) = delete;
  userDataList& operator=(const userDataList&) = delete;

  // The entry of the group named exactly `attrGroup`, or null. No lock.
  userDataListEntry* getUserDataListEntry(const char* attrGroup) const;
  // Copies the group's table name into tableName. 1, or 0 when unknown.
  int setTableName(const char* attrGroup);
  // Bumps "vv.rr.mm" by kind "R" (release) or "M" (modification) into
  // newVersion (at least 9 bytes). 0, or 1 (and errorState set) when the
  // level would reach 100.
  int incrementVersion(const char* oldVersion, char* newVersion, char kind);
  // Writes the definition files and the work file. 0, or 1 on failure.
  int generateFiles(const char* workFile);
  // Names of the tables (or groups) of all groups (type 1) or of the groups
  // with a plain integer column (type 2), each followed by ";" (the group
  // text drops the last one). Owned by the list until the next call; null
  // for another type.
  const char* tableNameList(int listType);
  const char* attrGroupList(int listType);
  // 1 when the named group, or with null any group, has a plain integer
  // column.
  int anyNumericalAttrs(const char* attrGroup);
  void printList();

  // Writers of the definition files, one group per call: the first group
  // starts the file's text, later ones add to it; generateFiles writes the
  // texts once every group is done. 0, or 1 on failure.
  int generateCATfile(userDataListEntry* entry, int firstGroup);
  int generateATRfile(userDataListEntry* entry, int firstGroup, int groupNumber);
  int generateODIfile(userDataListEntry* entry, int firstGroup, int groupNumber);
  // Copies the attribute file into ATTRLIB (replaced whole, like the
  // others); failures are traced only.
  void copyATRfile(const char* shortName, const char* fullPath);
  // 1 when the domain's D record was written; else records it and gives 0.
  int findDomain(const char* domainName);
  // Largest UTF-8 column length of the application, 0 when none.
  int getLongestUTF8attribute(userDataListEntry* entry);

  short errorState() const { return _errorState; }
  const char* getCVRM() const { return cvrm; }
  const char* getLVRM() const { return lvrm; }
  const char* getRR() const { return RR; }
  const char* getPriorVersion() const { return priorVersion; }
  const char* getProductCode() const { return productCode; }
  const char* getApplName() const { return applName; }
  const char* getApplNameRR() const { return applNameRR; }
  const char* getApplKey() const { return applKey; }
  const char* getWorkFile() const { return _workFile; }
  char getWhenValue() const { return _whenValue; }
  // The application help without its WHEN and PC prefixes.
  const char* getApplDescription() const { return _applDescription.c_str(); }
  userDataListEntry* getHead() const { return head; }
  short getNoOfElements() const { return _noOfElements; }
  short getReady() const { return _ready; }
  void setReady(short ready) { _ready = ready; }
  // True when the constructor wrote the files (new or changed definitions).
  bool filesWritten() const { return _filesWritten; }

  // Runs `read` on the calling thread with the list's lock held, for
  // readers on other threads that must not overlap what the lock guards
  // (the name-list texts, the table name). `read` must not call the methods
  // above that take the lock themselves. A failure to take or release the
  // lock is the reader's: errorState is not changed.
  enum lockedReadResult { kReadDone = 0, kReadLockFailed = 1, kReadUnlockFailed = 2 };
  // kReadDone; kReadLockFailed (`read` not run); kReadUnlockFailed (`read` ran).
  [[nodiscard]] lockedReadResult readLocked(const std::function<void()>& read);
  // The lock's address, for traces only.
  const void* lockAddress() const { return &_lock; }

 private:
  bool lock();
  void unlock();
  void fail() { _errorState = 1; }
  // Returns true when files must be written.
  bool calculateChecksum();
  bool fetchDefinitions();
  bool buildCurrentChecksums(int maxGroups);
  // 0 no change, 1 modification, 2 release; -1 error. *groupAdded set when
  // the file ends without the help line.
  int compareWithWorkFile(FILE* file, checksumInfo* recorded, int maxRecords, bool personality);
  void addAttrGroups();
  int addAttrGroup(const char* token);
  void addAttributes();
  int addAttrInfo(const char* attrGroup, const char* attrList, const char* helpSection);
  void getWhenFromHelp();
  void getProductCodeFromHelp();
  void settleDescription();
  void emptyList();
  void freeStorage();
  std::string groupHelpSection(int groupNumber) const;
  // Writes the texts of the definition files and the work file to disk.
  int commitFiles(const char* workFile, const std::string& workText);
  char* qualifiedName(const char* format);

  char applName[21] = {};
  char applNameRR[23] = {};
  char RR[3] = {};
  char applKey[4] = {};
  char applKeyRR[6] = {};
  char productCode[3] = {};
  char tableName[11] = {};
  char subnodeAffinity[44] = {};
  char stamp[17] = {};
  std::string domainSet;
  char* _domainsWritten[kMaxDomainsWritten] = {};
  char* _tableNameList = nullptr;
  char* _attrGroupList = nullptr;
  char* _applInfo = nullptr;
  char* _attrInfo = nullptr;
  char* _helpInfo = nullptr;
  int32_t catalogParmCount = 0;
  char cvrm[9] = {};
  char lvrm[9] = {};
  char priorVersion[9] = {};
  char _workFile[256] = {};
  char _whenValue = 0;
  std::string _applDescription;
  bool _haveApplHelp = false;
  checksumInfo* _checksumInfo[kMaxChecksumInfo] = {};
  int _checksumInfoCount = 0;  // records allocated
  uint16_t _savedHelpChecksum = 0;
  uint16_t _newHelpChecksum = 0;
  userDataListEntry* head = nullptr;
  pthread_mutex_t _lock;
  bool _lockOk = false;
  short _noOfElements = 0;
  short _noOfGroups = 0;
  short _ready = 0;
  short _errorState = 0;
  short domainsWrittenIndex = 0;
  bool _filesWritten = false;
  // The definition files' texts while generateFiles builds them.
  std::string _catText;
  std::string _atrText;
  std::string _odiText;
};
