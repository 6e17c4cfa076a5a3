// One attribute group of an application's definition list: the parsed group
// token (name, sample type, time to live, provider type) and the group's
// column table. The entries of one list form a circular ring walked from the
// list's head in the order of addition.
//
// Threads: built on the probe thread; read afterwards without a lock.
#pragma once

#include <cstdint>

class userDataInfo;

class userDataListEntry {
 public:
  // Links the entry in behind `head` (a ring of its own when null), parses
  // `token` ("group,sampleType,TTL,dpType") and creates the column table.
  userDataListEntry(userDataListEntry* head, const char* applNameRR, const char* token,
                    const char* cvrm, const char* pvrm);
  // Deletes the column table (which stops the data thread) and unlinks.
  ~userDataListEntry();

  userDataListEntry(const userDataListEntry&) = delete;
  userDataListEntry& operator=(const userDataListEntry&) = delete;

  // Keeps a copy of the attribute text and has the columns built from it
  // and the help section (may be null). Returns the error flag (0 good).
  short addAttrInfo(const char* attrInfo, const char* helpInfo);
  // 1 when a column has type code 1 (integer without enumeration).
  int anyNumericalAttrs() const;
  void printSelf() const;

  userDataInfo* getUDI() const { return _udi; }
  const char* getApplNameRR() const { return _applNameRR; }
  const char* getRR() const { return _RR; }
  const char* getAttrGroup() const { return _attrGroup; }
  char getSampleType() const { return _sampleType; }
  int32_t getTTL() const { return _TTL; }
  const char* getCVRM() const { return _cvrm; }
  const char* getPVRM() const { return _pvrm; }
  const char* getAttrInfo() const { return _attrInfo; }
  const char* getSubnodeSuffix() const { return _subnodeSuffix; }
  short getSNMPflag() const { return _SNMPflag; }
  short getErrorFlag() const { return _errorFlag; }
  userDataListEntry* getNext() const { return _next; }
  userDataListEntry* getPrev() const { return _prev; }

 private:
  void parseToken(const char* token);

  userDataInfo* _udi = nullptr;
  char _applNameRR[23] = {};
  char _RR[3] = {};
  char _attrGroup[33] = {};
  char _sampleType = 0;
  int32_t _TTL = 0;
  char _cvrm[9] = {};
  char _pvrm[9] = {};
  char* _attrInfo = nullptr;
  char* _subnodeSuffix = nullptr;
  short _SNMPflag = 0;
  short _errorFlag = 0;
  userDataListEntry* _next;
  userDataListEntry* _prev;
};

// Walks a definition list's ring from its head: each Next gives the head
// when there is no current entry, else the current entry's successor, and
// null once that successor is the head again. Reset restarts the walk.
class userDataListIter {
 public:
  explicit userDataListIter(userDataListEntry* const* head) : _head(head) {}
  userDataListEntry* Next();
  void Reset() { _current = nullptr; }

 private:
  userDataListEntry* _current = nullptr;
  userDataListEntry* const* _head;
};
