/*
 * Each entry stands for one attribute group and is linked into the application's ring when it is
 * built. The constructor splits the group's list token into group name, sample type, TTL and
 * provider type, and makes the entry's userDataInfo. addAttrInfo then keeps a copy of the
 * attribute text and hands it with the help text to userDataInfo to prepare the column images.
 * userDataListIter walks the ring once from its head, and the destructor frees the entry's copies
 * and unlinks it.
 */
#include "userDataListEntry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qtr1.h"
#include "ringList.h"
#include "userDataInfo.h"
#include "yqz0.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Copies at most size - 1 bytes and always ends with a terminator, so size must be at least 1;
// null counts as empty.
void copyText(char* out, size_t size, const char* in) {
  if (in == nullptr) in = "";
  size_t n = strnlen(in, size - 1);
  memcpy(out, in, n);
  out[n] = '\0';
}

// Provider types whose product-specification item names a subnode suffix.
struct SuffixItem {
  const char* dpType;
  int item;
};
// Only a provider type listed here, matched exactly, can get a subnode suffix; each item number is
// passed as it stands to YQZ0_QueryProductSpec.
const SuffixItem kSuffixItems[] = {
    {"APIS", 35}, {"ASFS", 36}, {"FILE", 37}, {"HTTP", 38}, {"ODBC", 39},
    {"POST", 40}, {"SCRP", 41}, {"SNMP", 42}, {"SOCK", 43},
};

// The next ","-field of *cursor (empty fields kept), or null at the end.
char* nextField(char** cursor) {
  // Splits in place: the comma becomes a terminator. For "A,,B" the calls give "A", "", "B", then
  // null.
  if (*cursor == nullptr) return nullptr;
  char* start = *cursor;
  char* comma = strchr(start, ',');
  if (comma == nullptr) {
    *cursor = nullptr;
  } else {
    *comma = '\0';
    *cursor = comma + 1;
  }
  return start;
}

}  // namespace

userDataListEntry::userDataListEntry(userDataListEntry* head, const char* applNameRR,
                                     const char* token, const char* cvrm, const char* pvrm) {
  QTR1_FUNCTION("userDataListEntry::userDataListEntry");
  ringLink(this, head, &userDataListEntry::_next, &userDataListEntry::_prev);
  copyText(_applNameRR, sizeof(_applNameRR), applNameRR);
  copyText(_cvrm, sizeof(_cvrm), cvrm);
  copyText(_pvrm, sizeof(_pvrm), pvrm);
  // For a version "vv.rr.mm" such as "06.10.00", characters 3 and 4 give the release "10"; a
  // shorter version leaves _RR as it was.
  if (strlen(_cvrm) >= 5) {
    _RR[0] = _cvrm[3];
    _RR[1] = _cvrm[4];
  }
  parseToken(token);

  // A failed allocation only sets the error flag. The entry stays linked in the ring, so the list
  // must check the flag.
  _udi = new (std::nothrow) userDataInfo(this);
  if (_udi == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating userDataInfo for applName <%s>", _applNameRR);
    _errorFlag = 1;
  }
  QTR1_RETURN_VOID();
}

void userDataListEntry::parseToken(const char* token) {
  QTR1_FUNCTION("userDataListEntry::parseToken");
  // nextField writes into its text, so the token is split in a private copy that is freed at the
  // end.
  char* copy = strdup(token != nullptr ? token : "");
  if (copy == nullptr) {
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  char* cursor = copy;
  char* group = nextField(&cursor);
  char* sample = nextField(&cursor);
  char* ttl = nextField(&cursor);
  // Everything after the third comma is the provider type, commas included. With fewer than four
  // fields the cursor is null, and the type counts as missing.
  char* dpType = cursor;  // the rest of the token

  // A missing field sets the error flag but parsing goes on, so the fields that are present are
  // still assigned.
  if (group != nullptr && group[0] != '\0') {
    copyText(_attrGroup, sizeof(_attrGroup), group);
    QTR1_TRACE_IF(QTR1_DETAIL, "Assigned _attrGroup <%s>", _attrGroup);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: attrGroup token missing for applName <%s>", _applNameRR);
    _errorFlag = 1;
  }

  if (sample != nullptr && sample[0] != '\0') {
    // Sample "N" is stored as type 'K' with the SNMP flag set; any other value keeps only its
    // first character.
    if (strcmp(sample, "N") == 0) {
      _sampleType = 'K';
      _SNMPflag = 1;
      QTR1_TRACE_IF(QTR1_DETAIL, "SNMPflag set.");
    } else {
      _sampleType = sample[0];
    }
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: sampleType token missing for applName <%s>", _applNameRR);
    _errorFlag = 1;
  }

  if (ttl != nullptr && ttl[0] != '\0') {
    // atol gives 0 for text that is not a number, and that 0 is kept without error.
    _TTL = static_cast<int32_t>(atol(ttl));
    QTR1_TRACE_IF(QTR1_DETAIL, "Assigned _TTL %d", static_cast<int>(_TTL));
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: TTL token missing for applName <%s>", _applNameRR);
    _errorFlag = 1;
  }

  if (dpType == nullptr || dpType[0] == '\0') {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: DP type token missing for applName <%s>", _applNameRR);
    _errorFlag = 1;
  } else if (strlen(dpType) == 4 && YQZ0_QueryProductSpec(0) != nullptr) {
    for (const SuffixItem& s : kSuffixItems) {
      if (strcmp(dpType, s.dpType) != 0) continue;
      const char* suffix = YQZ0_QueryProductSpec(s.item);
      // A type with no suffix defined leaves _subnodeSuffix null, and the trace below reports no
      // match.
      if (suffix == nullptr) continue;
      _subnodeSuffix = strdup(suffix);
      if (_attrGroup[0] != '\0')
        QTR1_TRACE_IF(QTR1_DETAIL,
                      "Assigned subnode suffix <%s> for applName <%s> attrGroup <%s>", suffix,
                      _applNameRR, _attrGroup);
      else
        QTR1_TRACE_IF(QTR1_DETAIL, "Assigned subnode suffix <%s> for applName <%s>", suffix,
                      _applNameRR);
      break;
    }
    if (_subnodeSuffix == nullptr)
      QTR1_TRACE_IF(QTR1_DETAIL,
                    "Did not find matching SUBNODE_APPEND PSF statement for DP type <%s> applName <%s>",
                    dpType, _applNameRR);
  } else {
    QTR1_TRACE_IF(QTR1_DETAIL, "Note: skipping DP type token <%s> for applName <%s>", dpType,
                  _applNameRR);
  }
  free(copy);
  QTR1_RETURN_VOID();
}

userDataListEntry::~userDataListEntry() {
  QTR1_FUNCTION("userDataListEntry::~userDataListEntry");
  if (_attrInfo != nullptr) {
    QTR1_TRACE_IF(QTR1_STORAGE, "Deleting _attrInfo @%p", static_cast<void*>(_attrInfo));
    free(_attrInfo);
  }
  if (_subnodeSuffix != nullptr) {
    QTR1_TRACE_IF(QTR1_STORAGE, "Deleting _subnodeSuffix @%p", static_cast<void*>(_subnodeSuffix));
    free(_subnodeSuffix);
  }
  if (_udi != nullptr) {
    QTR1_TRACE_IF(QTR1_STORAGE, "Deleting _udi @%p", static_cast<void*>(_udi));
    delete _udi;
  }
  // Unlinking comes after the frees, so the ring holds the entry until the entry is otherwise
  // gone.
  ringUnlink(this, &userDataListEntry::_next, &userDataListEntry::_prev);
  QTR1_RETURN_VOID();
}

short userDataListEntry::addAttrInfo(const char* attrInfo, const char* helpInfo) {
  QTR1_FUNCTION("userDataListEntry::addAttrInfo");
  // The flag is cleared first, so the result reflects only this call and hides any error left by
  // the constructor.
  _errorFlag = 0;
  if (attrInfo == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: attrInfo buffer is NULL in userDataListEntry @%p",
                  static_cast<void*>(this));
    _errorFlag = 1;
    QTR1_RETURN(_errorFlag);
  }
  // A new call replaces the text of an earlier one.
  free(_attrInfo);
  _attrInfo = strdup(attrInfo);
  if (_attrInfo == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating _attrInfo with length %d for userDataListEntry @%p",
                  static_cast<int>(strlen(attrInfo)), static_cast<void*>(this));
    _errorFlag = 1;
    QTR1_RETURN(_errorFlag);
  }
  QTR1_TRACE_IF(QTR1_STORAGE, "Allocated _attrInfo @%p <%s> length %d for userDataListEntry @%p",
                static_cast<void*>(_attrInfo), _attrInfo, static_cast<int>(strlen(_attrInfo)),
                static_cast<void*>(this));
  // When the entry has no userDataInfo, or image preparation fails, the copy stays in _attrInfo
  // but the call still returns 1.
  if (_udi == nullptr || _udi->prepareAttributesImages(_attrInfo, helpInfo) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: prepareAttributesImages failed for _attrInfo @%p userDataListEntry @%p",
                  static_cast<void*>(_attrInfo), static_cast<void*>(this));
    _errorFlag = 1;
  }
  QTR1_RETURN(_errorFlag);
}

int userDataListEntry::anyNumericalAttrs() const {
  if (_udi == nullptr) return 0;
  for (int i = 0; i < _udi->getNoOfColumns(); ++i)
    if (_udi->getColumnType(i) == UDI_TYPE_INTEGER) return 1;
  return 0;
}

void userDataListEntry::printSelf() const {
  QTR1_FUNCTION("userDataListEntry::printSelf");
  (void)qtr1_mask;
  QTR1_Printf(&qtr1_entry, ">> userDataListEntry @%p Next @%p Prev @%p.",
              static_cast<const void*>(this), static_cast<void*>(_next), static_cast<void*>(_prev));
  QTR1_Printf(&qtr1_entry, "   applNameRR <%s>", _applNameRR);
  QTR1_Printf(&qtr1_entry, "   attrGroup  <%s>", _attrGroup);
  // An unset sample type prints as a blank.
  QTR1_Printf(&qtr1_entry, "   sampleType <%c>", _sampleType != 0 ? _sampleType : ' ');
  QTR1_Printf(&qtr1_entry, "   TTL        <%ld>", static_cast<long>(_TTL));
  QTR1_Printf(&qtr1_entry, "   cvrm       <%s>", _cvrm);
  if (_attrInfo != nullptr) QTR1_Printf(&qtr1_entry, "   attrInfo   <%s>", _attrInfo);
  if (_udi != nullptr) _udi->printSelf();
}

userDataListEntry* userDataListIter::Next() {
  // The head is read through the pointer on every call, so a changed head is seen. An empty ring
  // gives null.
  userDataListEntry* head = *_head;
  if (head == nullptr) return nullptr;
  if (_current == nullptr) {
    _current = head;
    return _current;
  }
  userDataListEntry* next = _current->getNext();
  // When the walk comes back to the head, the call returns null without moving _current, so later
  // calls also give null.
  if (next == head) return nullptr;
  _current = next;
  return _current;
}
