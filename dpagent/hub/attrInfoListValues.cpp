// Attribute values: storing, resetting, running averages and the provider
// data record. Dispatcher thread only.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attrInfoList.h"
#include "qtr1.h"
#include "yqz0.h"

// Stores received values into attribute entries by type, turns values of type 'A' into running
// averages, resets values between records, and builds the provider data record from a group's
// attribute list. setEntryValue calls setValue and then, for 'A', setAverageValue. That folds the
// sample into the attribute's own sum or, in groups of type 'N' or 'K', into an attrAverageEntry
// chosen by the current key values. Those entries sit in a per-attribute list in creation order
// and in an index keyed by length-prefixed key text. getAttrValues sizes, fills and measures one
// record, giving unset attributes a filler by type.
QTR1_UNIT("dchub", "06.10");

namespace {

// Sums wrap in 32 bits as the platform's did; a wrapped sum shows up as a
// negative one and restarts the average.
int32_t wrapAdd(int32_t a, int32_t b) {
  // Adding as unsigned avoids signed overflow; INT32_MAX plus 1 comes back as INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Folds one sample into (sum, count) and returns the new average.
int32_t foldAverage(int32_t* sum, int32_t* count, int width, int32_t value) {
  QTR1_FUNCTION("foldAverage");
  // The count saturates at INT32_MAX instead of wrapping.
  if (*count < INT32_MAX) ++*count;
  // When the new sum would go negative, the sum restarts from the average so far, counted as one
  // sample plus this one. Sum 2147483000 over 3 samples plus value 1000 becomes sum 715827666 and
  // count 2, then 715828666, returning 357914333. A first sample never restarts.
  if (wrapAdd(*sum, value) < 0 && *count > 1) {
    int32_t average = *sum / (*count - 1);
    // For 2-byte values the kept average is cut to 16 bits, the width the field holds.
    if (width == 2) average = static_cast<int16_t>(average);
    *sum = average;
    *count = 2;
    QTR1_TRACE_IF(QTR1_FLOW, "Reassigned runningSum=%d numberOfSamples=%d", *sum, *count);
  }
  *sum = wrapAdd(*sum, value);
  // In the ordinary case, sum 10 over 2 samples plus 8 gives sum 18 and count 3, so the average is
  // 6.
  QTR1_RETURN(*sum / *count);
}

int32_t readWidth(const char* value, int width) {
  // Any width other than 2 is read as 4 bytes.
  return width == 2 ? YQZ0_FieldInt16(value) : YQZ0_FieldInt32(value);
}

void writeWidth(char* out, int width, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  // Least significant byte first: -2 at width 2 becomes FE FF.
  for (int i = 0; i < width; ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

// The current time text cut to `length`, padded with zero bytes.
void timeText(char* out, int length) {
  // Zeroing first leaves the tail empty when the time text is shorter; a text of `length` bytes or
  // more fills the buffer with no terminating zero.
  memset(out, 0, static_cast<size_t>(length));
  if (char* now = YQZ0_GetBrenwickTime(0)) {
    const size_t n = strlen(now) < static_cast<size_t>(length) ? strlen(now) : static_cast<size_t>(length);
    memcpy(out, now, n);
    free(now);
  }
}

// The index text of a combination of key values: each value preceded by
// its length, so that no two combinations share a text.
void appendIndexKey(std::string* out, const char* value, size_t length) {
  // The length prefix keeps combinations apart: "ab","c" gives 2ab 1c while "a","bc" gives 1a 2bc.
  const uint32_t n = static_cast<uint32_t>(length);
  out->append(reinterpret_cast<const char*>(&n), sizeof n);
  out->append(value, length);
}

}  // namespace

// ---------------------------------------------------------------------------
// attrInfoEntry
// ---------------------------------------------------------------------------

void attrInfoEntry::setValue(const char* value, int length) {
  QTR1_FUNCTION("attrInfoEntry::setValue");
  // The ignore mark is lifted before any check, so even a rejected value makes the entry sendable
  // again.
  _valueIgnore = 0;
  if (!_value || !value || length < 0) QTR1_RETURN_VOID();
  switch (_type) {
    case 'A':
    case 'C':
    case 'G':
      // Only a value that the buffer holds: 2 or 4 bytes, not beyond it.
      if ((length == 2 || length == 4) && length <= _valueSize) {
        memcpy(_value, value, static_cast<size_t>(length));
        _dataLength = static_cast<short>(length);
      } else {
        QTR1_TRACE_IF(QTR1_DETAIL, "Value of %d bytes not stored for <%s> of length %d", length, _name.c_str(),
                      _attrLength);
      }
      break;
    case 'S':
      // Type 'S' takes only the first 2 bytes; shorter input leaves the old value.
      if (length >= 2) {
        memcpy(_value, value, 2);
        _dataLength = 2;
      }
      break;
    case 'D':
    case 'O':
    case 'T':
    case 'U': {
      // Clearing the whole buffer stops a shorter value from keeping bytes of the previous one;
      // input longer than _attrLength is cut to it.
      memset(_value, 0, static_cast<size_t>(_valueSize));
      const int n = length < _attrLength ? length : _attrLength;
      memcpy(_value, value, static_cast<size_t>(n));
      _dataLength = static_cast<short>(n);
      break;
    }
    // Other type letters leave the value and its length as they were.
    default:
      break;
  }
  QTR1_RETURN_VOID();
}

int attrInfoEntry::setAverageValue(attrInfoList* group, int width) {
  QTR1_FUNCTION("attrInfoEntry::setAverageValue");
  // A value not held at this width, such as a 3-byte input, is counted as a sample but neither
  // averaged nor rewritten.
  if ((width != 2 && width != 4) || !_value || width > _valueSize || _dataLength != width) {
    if (_numberOfSamples < INT32_MAX) ++_numberOfSamples;
    QTR1_RETURN(0);
  }
  const int32_t value = readWidth(_value, width);
  // Without a group the letter 'P' is used, which selects the attribute's own running sum.
  const char groupType = group ? group->getAttrTypeLetter() : 'P';
  attrAverageEntry* entry = nullptr;
  // Only groups of type 'N' or 'K' keep one average per key combination; a null result, returned
  // when no key has a value, falls back to the attribute's own sum.
  if (groupType == 'N' || groupType == 'K') entry = group->findAverageEntry(this);
  int32_t average;
  if (entry) {
    average = entry->getNewAverage(width, value);
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "Prior to update, group<%s> type<%c> runningSum=%d value=%d for <%s> @%p",
                  group ? group->getAttrGroup() : "", groupType, _runningSum, value, _name.c_str(),
                  static_cast<void*>(this));
    average = foldAverage(&_runningSum, &_numberOfSamples, width, value);
    QTR1_TRACE_IF(QTR1_FLOW, "numberOfSamples=%d runningSum=%d average=%d value=%d for <%s>", _numberOfSamples,
                  _runningSum, average, value, _name.c_str());
  }
  // The average overwrites the received value at the same width, so the record sends the average.
  writeWidth(_value, width, width == 2 ? static_cast<int16_t>(average) : average);
  QTR1_RETURN(0);
}

void attrInfoEntry::resetValue(char groupType) {
  if (!_value) return;
  // In key groups the value is kept but marked ignored, so getAttrValues sends an empty field and
  // getNextKeyAttr skips it until setValue lifts the mark.
  if (groupType == 'K') {
    _valueIgnore = 1;
    return;
  }
  switch (_type) {
    case 'A':
    case 'C':
    case 'G':
      // Only 2- and 4-byte attributes are cleared; other lengths keep their bytes.
      if (_attrLength == 2 || _attrLength == 4) memset(_value, 0, static_cast<size_t>(_attrLength));
      break;
    case 'S':
      memset(_value, 0, 2);
      break;
    case 'D':
    case 'O':
    case 'U':
      // Text types reset to spaces over the attribute length; 'T' gets the current time instead.
      memset(_value, ' ', static_cast<size_t>(_attrLength));
      break;
    case 'T':
      timeText(_value, _attrLength);
      break;
    default:
      break;
  }
}

void attrInfoEntry::printSelf() const {
  QTR1_FUNCTION("attrInfoEntry::printSelf");
  QTR1_Printf(&qtr1_entry, "attrInfoEntry @%p <%s> type<%c> attrLength<%d> dataLength<%d> valueIgnore<%d> keyed<%d>",
              static_cast<const void*>(this), _name.c_str(), _type, _attrLength, _dataLength, _valueIgnore, _keyed);
  (void)qtr1_mask;
}

// ---------------------------------------------------------------------------
// attrAverageEntry
// ---------------------------------------------------------------------------

attrAverageEntry::attrAverageEntry(attrInfoEntry* attribute, const attrInfoList* group) : _attribute(attribute) {
  QTR1_FUNCTION("attrAverageEntry::attrAverageEntry");
  // Key values are copied when the entry is made, so later changes to the key attributes leave the
  // combination this entry stands for unchanged.
  attrInfoEntry* key = group ? group->getNextKeyAttr(nullptr) : nullptr;
  std::string indexKey;
  for (int k = 0; key && k < DCH_MAX_AVERAGE_KEYS; ++k) {
    _keys[k].assign(key->getValue(), static_cast<size_t>(key->getDataLength()));
    _hasKey[k] = true;
    appendIndexKey(&indexKey, _keys[k].data(), _keys[k].size());
    QTR1_TRACE_IF(QTR1_STORAGE, "Allocated _key%d <%s> length %d for attrInfoEntry @%p", k + 1, _keys[k].c_str(),
                  key->getDataLength(), static_cast<void*>(attribute));
    key = group->getNextKeyAttr(key);
  }
  // An entry without keys is never found by its keys. The first entry made
  // for a combination is the one the walk in creation order would find.
  if (!indexKey.empty()) attribute->averageIndex().emplace(std::move(indexKey), this);
  // Appending at the tail keeps the list in creation order, which lets the walk in
  // findAverageEntry find the same entry as the index.
  if (!attribute->getAverages()) {
    attribute->setAverages(this);
  } else {
    attrAverageEntry* last = attribute->getAverages();
    while (last->pNext) last = last->pNext;
    last->pNext = this;
    QTR1_TRACE_IF(QTR1_FLOW, "Assigned pNext @%p for currAvg @%p", static_cast<void*>(this), static_cast<void*>(last));
  }
  QTR1_RETURN_VOID();
}

attrAverageEntry::~attrAverageEntry() = default;

int32_t attrAverageEntry::getNewAverage(int width, int32_t value) {
  if (width != 2 && width != 4) return 0;
  // Each entry keeps its own sum and count, so a key combination averages only its own samples.
  const int32_t average = foldAverage(&_runningSum, &_numberOfSamples, width, value);
  (void)_attribute;
  return width == 2 ? static_cast<int16_t>(average) : average;
}

// ---------------------------------------------------------------------------
// attrInfoList
// ---------------------------------------------------------------------------

int attrInfoList::setAttrValue(const char* name, short controlField, const char* value, int length) {
  // The control field is stored even when the call is then rejected, and goes into the next record
  // built.
  _cntlField = controlField;
  if (!name || !value) return 0;
  // Returns 0 for a null name or value, and 1 when the name is not found.
  return setEntryValue(findAttr(name), controlField, value, length);
}

int attrInfoList::setEntryValue(attrInfoEntry* e, short controlField, const char* value, int length) {
  _cntlField = controlField;
  if (!e) return 1;
  if (!value) return 0;
  e->setValue(value, length);
  // The received length serves as the averaging width, so only 2- or 4-byte inputs are averaged.
  if (e->getType() == 'A') e->setAverageValue(this, length);
  return 0;
}

void attrInfoList::resetValues() {
  _errorFlag = 0;
  attrInfoEntry* e = _head;
  // The walk is bounded by _noOfElements because the list wraps back to _head instead of ending.
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) e->resetValue(_attrType);
}

attrInfoEntry* attrInfoList::getNextKeyAttr(attrInfoEntry* after) const {
  if (!_head) return nullptr;
  // Reaching _head again ends the search, so starting after the last attribute returns null at
  // once.
  attrInfoEntry* e = after ? after->getNext() : _head;
  if (after && e == _head) return nullptr;  // `after` was the last attribute
  for (;;) {
    // Keyed attributes marked ignored, as after a reset in a key group, are skipped.
    if (e->getValue() && e->getValueIgnore() == 0 && e->isKeyed()) return e;
    e = e->getNext();
    if (e == _head) return nullptr;
  }
}

attrAverageEntry* attrInfoList::findAverageEntry(attrInfoEntry* attribute) {
  QTR1_FUNCTION("attrInfoList::findAverageEntry");
  // Under flow tracing the walk below runs instead, so each compared entry is traced.
  if (!(qtr1_mask & QTR1_FLOW)) {
    // Untraced: the index finds the entry that the walk below would find
    // (the one whose keys equal the current ones), without the walk.
    std::string indexKey;
    int count = 0;
    for (attrInfoEntry* k = getNextKeyAttr(nullptr); k && count < DCH_MAX_AVERAGE_KEYS; k = getNextKeyAttr(k), ++count)
      appendIndexKey(&indexKey, k->getValue(), static_cast<size_t>(k->getDataLength()));
    // With no key values count stays 0 and control falls through to the walk, which then returns
    // null.
    if (count > 0) {
      auto& index = attribute->averageIndex();
      const auto found = index.find(indexKey);
      if (found != index.end()) QTR1_RETURN(found->second);
      // A new combination gets its entry at once; the constructor links it into the list and the
      // index.
      QTR1_RETURN(new attrAverageEntry(attribute, this));
    }
  }
  std::vector<std::string> keys;
  for (attrInfoEntry* k = getNextKeyAttr(nullptr); k && keys.size() < DCH_MAX_AVERAGE_KEYS; k = getNextKeyAttr(k))
    keys.emplace_back(k->getValue(), static_cast<size_t>(k->getDataLength()));
  if (keys.empty()) {
    // Without any key value there is nothing to tell combinations apart: the
    // attribute's own running average applies.
    QTR1_TRACE_IF(QTR1_ERROR, "No key attributes to check for average attribute <%s>", attribute->getName());
    QTR1_RETURN(static_cast<attrAverageEntry*>(nullptr));
  }
  // Walks in creation order and returns the first match, the same entry the index holds for that
  // key text.
  for (attrAverageEntry* a = attribute->getAverages(); a; a = a->pNext) {
    QTR1_TRACE_IF(QTR1_FLOW, "Examining attrAverageEntry @%p for average attribute <%s> @%p", static_cast<void*>(a),
                  attribute->getName(), static_cast<void*>(attribute));
    // A position matches when both sides hold equal text. The entry matches if every
    // DCH_MAX_AVERAGE_KEYS position does, or if both run out of keys together after at least one
    // match. With three or more positions, current keys x,y match an entry x,y, because position 2
    // finds neither side. An entry holding x alone is passed, because at position 1 only the
    // current side has a key.
    bool match = false;
    for (int k = 0; k < DCH_MAX_AVERAGE_KEYS; ++k) {
      const std::string* mine = a->getKey(k);
      const std::string* current = k < static_cast<int>(keys.size()) ? &keys[static_cast<size_t>(k)] : nullptr;
      if (mine && current && *mine == *current) {
        QTR1_TRACE_IF(QTR1_FLOW, "Found matching key#%d attribute value <%s>", k + 1, current->c_str());
        if (k == DCH_MAX_AVERAGE_KEYS - 1) match = true;
        continue;
      }
      if (!mine && !current && k > 0) {
        QTR1_TRACE_IF(QTR1_FLOW, "Exiting loop after %d matching key%s with attrAverageEntry @%p for @%p <%s>", k,
                      k == 1 ? "" : "s", static_cast<void*>(a), static_cast<void*>(attribute), attribute->getName());
        match = true;
      }
      break;
    }
    if (match) {
      QTR1_TRACE_IF(QTR1_FLOW, "Returning attrAverageEntry @%p", static_cast<void*>(a));
      QTR1_RETURN(a);
    }
  }
  // No entry matched, so one is made for the current keys.
  auto* made = new attrAverageEntry(attribute, this);
  QTR1_TRACE_IF(QTR1_FLOW, "Returning attrAverageEntry @%p", static_cast<void*>(made));
  QTR1_RETURN(made);
}

int attrInfoList::getAttrValues(char** buffer, int limit, const char* sourceName) {
  QTR1_FUNCTION("attrInfoList::getAttrValues");
  // Returns -1 on any failure, otherwise the record's length.
  if (!buffer) QTR1_RETURN(-1);
  _errorFlag = 0;
  // The exact size with the coding of every field; never less than the
  // customary estimate of 288 bytes plus the data lengths.
  long estimate = 288;
  // The exact size counts 4 bytes of message length, the optional source name field, the 2-byte
  // control field, and then one field per attribute.
  long exact = 4 + (sourceName ? YQZ0_FIELD_HEADER + static_cast<long>(strlen(sourceName)) : 0) +
               YQZ0_FIELD_HEADER + 2;
  attrInfoEntry* e = _head;
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) {
    // With data lengths 4 and 8 the estimate is 288 + 4 + 8 = 300.
    estimate += e->getDataLength();
    const bool sendable = e->getValue() && e->getValueIgnore() == 0;
    // Each field is counted at the length it will be sent with: its data, nothing for an unset one
    // in a key group, or otherwise a filler of its attribute length.
    const long length = sendable ? e->getDataLength() : (_attrType == 'K' ? 0 : e->getAttrLength());
    exact += YQZ0_FIELD_HEADER + length;
  }
  const long need = exact > estimate ? exact : estimate;
  // A null *buffer gets a fresh malloc of need + 1 bytes, which stays in *buffer even if a later
  // step fails; limit is then taken from that size.
  if (!*buffer) {
    QTR1_TRACE_IF(QTR1_FLOW, "Allocating %ld bytes for buffer, _attrType=%c", need + 1, _attrType);
    *buffer = static_cast<char*>(malloc(static_cast<size_t>(need + 1)));
    if (!*buffer) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %ld bytes for attribute buffer for group<%s>", need + 1,
                    _attrGroup.c_str());
      QTR1_RETURN(-1);
    }
    limit = static_cast<int>(need + 1);
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "Using existing buffer @%p for group<%s>", static_cast<void*>(*buffer), _attrGroup.c_str());
  }
  // One byte beyond the record must remain, so a 300-byte record needs a limit of at least 301.
  if (need >= limit) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: record of %ld bytes for group<%s> does not fit %d bytes", need,
                  _attrGroup.c_str(), limit);
    QTR1_RETURN(-1);
  }
  char* out = *buffer;
  // Only the record's bytes are cleared, not the whole buffer.
  memset(out, 0, static_cast<size_t>(need));
  // The first 4 bytes hold the message length, which YQZ0_MessageLength reads back at the end;
  // fields start after them.
  char* pos = out + 4;
  if (sourceName) pos += YQZ0_FormatDataField(out, pos, DCH_sourceName, sourceName, static_cast<int>(strlen(sourceName)), 0);
  const int16_t control = _cntlField;
  pos += YQZ0_FormatDataField(out, pos, DCH_controlField, &control, 2, 0);
  std::vector<char> fill;
  e = _head;
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) {
    const char letter = e->getType();
    if (e->getValue() && e->getValueIgnore() == 0) {
      pos += YQZ0_FormatDataField(out, pos, DCH_value, e->getValue(), e->getDataLength(), letter);
      continue;
    }
    // Unset attributes of key groups go out as empty fields, not filler.
    if (_attrType == 'K') {
      QTR1_TRACE_IF(QTR1_DETAIL, "KeyData: attrInfoEntry @%p had NULL value.", static_cast<void*>(e));
      pos += YQZ0_FormatDataField(out, pos, DCH_value, nullptr, 0, letter);
      continue;
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "attrInfoEntry @%p had NULL value.", static_cast<void*>(e));
    // The filler follows resetValue: zeros for numeric types, spaces for text, the current time
    // for 'T'.
    fill.assign(static_cast<size_t>(e->getAttrLength()), '\0');
    switch (letter) {
      case 'A':
      case 'C':
      case 'G':
      case 'S':
        break;
      case 'D':
      case 'O':
      case 'U':
        std::fill(fill.begin(), fill.end(), ' ');
        break;
      case 'T':
        timeText(fill.data(), e->getAttrLength());
        break;
      default:
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Don't know how to handle attrType of %c", letter);
        _errorFlag = 1;
        break;
    }
    // An unknown type stops the record, and the call returns -1.
    if (_errorFlag) break;
    pos += YQZ0_FormatDataField(out, pos, DCH_value, fill.data(), e->getAttrLength(), letter);
  }
  if (_errorFlag) QTR1_RETURN(-1);
  QTR1_RETURN(static_cast<int>(YQZ0_MessageLength(out)));
}
