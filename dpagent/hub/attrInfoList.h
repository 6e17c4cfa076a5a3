// One attribute group of one source (attrInfoList) and its attributes
// (attrInfoEntry), parsed from the provider's attribute register text.
//
// Register text: definitions separated by ";" (a final ";" allowed), each of
// six fields separated by ",": name (optionally prefixed by "@" key, "$"
// atomic, "[" Unicode), type letter, length, enumeration, format, help (the
// rest, commas included). No field may be empty; " " stands for none.
//
// Used only on the hub's dispatcher thread; no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

class applSpaceEntry;
class attrInfoList;
class attrInfoEntry;

// The running average of an average attribute for one combination of key
// values (the first five key attributes with a value) in "N" and "K" groups.
class attrAverageEntry {
 public:
  // Copies the group's current key values; appends itself to the attribute's list.
  attrAverageEntry(attrInfoEntry* attribute, const attrInfoList* group);
  ~attrAverageEntry();

  attrAverageEntry(const attrAverageEntry&) = delete;
  attrAverageEntry& operator=(const attrAverageEntry&) = delete;

  // Adds `value` to this entry's average; returns the new average.
  int32_t getNewAverage(int width, int32_t value);
  // The k-th key (0 to 4), or null when absent.
  const std::string* getKey(int k) const { return _hasKey[k] ? &_keys[k] : nullptr; }
  attrAverageEntry* pNext = nullptr;

 private:
  attrInfoEntry* _attribute;
  int32_t _runningSum = 0;
  int32_t _numberOfSamples = 0;
  std::string _keys[5];
  bool _hasKey[5] = {};
};

enum { DCH_MAX_AVERAGE_KEYS = 5 };

enum {
  DCH_ATTRNAME_MAX = 201,
  DCH_GROUPNAME_MAX = 32,
  DCH_SOURCENAME_MAX = 32,
  DCH_APPLNAME_MAX = 20,
};

// Group status letters.
enum : char {
  DP_STATUS_REGISTERED = '?',
  DP_STATUS_ONLINE = 'I',
  DP_STATUS_OFFLINE = 'O',
};

class attrInfoEntry {
 public:
  // Links itself in as the newest attribute of the ring of `head` (a ring of
  // its own when null) and makes its value buffer by type.
  attrInfoEntry(attrInfoEntry* head, const char* name, const char* help, char type, short length,
                const char* enumText, short keyed, short atomic, short unicode, const char* format);
  ~attrInfoEntry();

  attrInfoEntry(const attrInfoEntry&) = delete;
  attrInfoEntry& operator=(const attrInfoEntry&) = delete;

  const char* getName() const { return _name.c_str(); }
  const char* getHelp() const { return _attrHelp.c_str(); }
  const char* getEnum() const { return _ENUM.c_str(); }
  const char* getFormat() const { return _attrFormat.c_str(); }
  char getType() const { return _type; }
  short getAttrLength() const { return _attrLength; }
  short getDataLength() const { return _dataLength; }
  // The value buffer (null for types that have none) and its size in bytes.
  const char* getValue() const { return _value; }
  int getValueSize() const { return _valueSize; }
  short isKeyed() const { return _keyed; }
  short isAtomic() const { return _atomic; }
  short getValueIgnore() const { return _valueIgnore; }
  attrInfoEntry* getNext() const { return _next; }

  // Stores a value as its type takes it (never beyond the value buffer);
  // valueIgnore becomes 0.
  void setValue(const char* value, int length);
  // Folds the stored value of `width` bytes into the running average (the
  // attribute's own, or the key combination's in "N" and "K" groups).
  int setAverageValue(attrInfoList* group, int width);
  // Resets the stored value as a reset before a data request does.
  void resetValue(char groupType);
  void printSelf() const;

  attrAverageEntry* getAverages() const { return _averages; }
  void setAverages(attrAverageEntry* first) { _averages = first; }
  // The average entries by their key values (see attrInfoListValues.cpp), so that
  // a group with many keys finds its entry without walking them all.
  std::unordered_map<std::string, attrAverageEntry*>& averageIndex() { return _averageIndex; }
  int32_t getRunningSum() const { return _runningSum; }
  int32_t getNumberOfSamples() const { return _numberOfSamples; }

 private:
  std::string _name;
  std::string _attrHelp;
  std::string _ENUM;
  std::string _attrFormat;
  char _type;
  char* _value = nullptr;
  int _valueSize = 0;
  int32_t _runningSum = 0;
  int32_t _numberOfSamples = 0;
  attrInfoEntry* _next;
  attrInfoEntry* _prev;
  attrAverageEntry* _averages = nullptr;
  std::unordered_map<std::string, attrAverageEntry*> _averageIndex;
  short _attrLength;
  short _dataLength;
  short _valueIgnore = 0;
  short _keyed;
  short _atomic;
};

class attrInfoList {
 public:
  // Links itself in as the newest group of `owner` (whose ring starts at
  // `head`), copies the register text, takes the next handle and parses the
  // text. A refused text leaves the error flag set (see getError).
  attrInfoList(applSpaceEntry* owner, attrInfoList* head, const char* attrGroup, const char* sourceName,
               char attrType, int32_t TTL, const char* attrRegister, char clearValues, int connectedDP);
  // Deletes its attributes and unlinks itself.
  ~attrInfoList();

  attrInfoList(const attrInfoList&) = delete;
  attrInfoList& operator=(const attrInfoList&) = delete;

  // The attribute of that exact name, or null.
  attrInfoEntry* findAttr(const char* name) const;
  // The attribute's type letter, "?" when not found.
  char getAttrType(const char* name) const;
  // "name,help,format,enum," per attribute, ":" after the last; 0 on
  // success, 1 when an attribute's four texts exceed 4,096 characters.
  int getAttributeHelp(std::string* text) const;
  void printSelf() const;
  void printList() const;

  // 0 stored (or only the control field taken when `name` is null), 1 no
  // attribute of that name.
  int setAttrValue(const char* name, short controlField, const char* value, int length);
  // The same for an attribute already found by findAttr (null: 1).
  int setEntryValue(attrInfoEntry* attribute, short controlField, const char* value, int length);
  // Resets every stored value (a "K" group only marks them not to be sent).
  void resetValues();
  // The next keyed attribute after `after` (or the first) with a value
  // buffer and valueIgnore 0, or null.
  attrInfoEntry* getNextKeyAttr(attrInfoEntry* after) const;
  // The average entry for the current key values, made when missing.
  attrAverageEntry* findAverageEntry(attrInfoEntry* attribute);
  // Builds the provider data record into *buffer (allocated with malloc when
  // null; else at least `limit` bytes). Returns its length, or -1 when it
  // would not fit below `limit` or an attribute has no default.
  int getAttrValues(char** buffer, int limit, const char* sourceName);

  const char* getAttrGroup() const { return _attrGroup.c_str(); }
  const char* getSourceName() const { return _sourceName.c_str(); }
  void setSourceName(const char* name);
  char getAttrTypeLetter() const { return _attrType; }
  char getClearValues() const { return _clearValues; }
  int32_t getTTL() const { return _TTL; }
  uint32_t getHandle() const { return _handle; }
  const char* getAttrRegister() const { return _attrRegister.c_str(); }
  char getStatus() const { return _status; }
  void setStatus(char status) { _status = status; }
  int getConnectedDP() const { return _connectedDP; }
  void setConnectedDP(int sock) { _connectedDP = sock; }
  int getNoOfElements() const { return _noOfElements; }
  short getError() const { return _errorFlag; }
  short getCntlField() const { return _cntlField; }
  void setCntlField(short field) { _cntlField = field; }
  attrInfoEntry* getHead() const { return _head; }
  attrInfoList* getNext() const { return _next; }
  attrInfoList* getPrev() const { return _prev; }
  applSpaceEntry* getOwner() const { return _owner; }

  // What the group holds for a data client that is not waiting yet (see
  // DCHserver::dp_data). A keyed group ("K", "N") keeps each row's record,
  // oldest first; any other group only notes that its values were not sent.
  bool keepsRows() const { return _attrType == 'K' || _attrType == 'N'; }
  std::deque<std::string>& keptRecords() { return _keptRecords; }
  bool hasUnsentValues() const { return _unsentValues; }
  void setUnsentValues(bool unsent) { _unsentValues = unsent; }
  // Forgets both (the source went offline).
  void dropKept() {
    _keptRecords.clear();
    _unsentValues = false;
  }

  // Handles handed out so far in this process.
  static uint32_t handleCounter();

 private:
  void parseRegister(const std::string& text);

  attrInfoEntry* _head = nullptr;
  applSpaceEntry* _owner;
  std::string _attrGroup;
  std::string _sourceName;
  char _attrType;
  char _clearValues;
  int32_t _TTL;
  uint32_t _handle = 0;
  std::string _attrRegister;
  char _status = DP_STATUS_REGISTERED;
  int _connectedDP;
  int _noOfElements = 0;
  attrInfoList* _next;
  attrInfoList* _prev;
  short _errorFlag = 0;
  short _cntlField = 0x11;
  std::deque<std::string> _keptRecords;
  bool _unsentValues = false;
};
