/*
 * Builds attribute groups from a provider's register text. A group's constructor links it into its
 * owner's ring, takes the next handle, checks the group type letter and parses the text into a
 * ring of attributes. Each attribute gets a value buffer sized by its type letter. Parsing stops
 * at the first bad definition and leaves the group's error flag set, which callers read through
 * getError. The file also answers look-ups by name, builds the help text and traces the group.
 */
#include "attrInfoList.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DCHserver.h"
#include "agentSettings.h"
#include "qtr1.h"
#include "ringList.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// Only ever increased, once per constructed group, so a handle is not handed out twice while the
// counter has not wrapped.
uint32_t handles = 0;  // dispatcher thread only

// The one-character fields become a single blank.
std::string blankIfShort(const char* text) {
  // Null, empty and one-character texts all become one blank; for example "x" gives " ", while
  // "ab" is kept as it is.
  if (!text || strlen(text) <= 1) return " ";
  return text;
}

struct Prefix {
  const char* text;
  short keyed, atomic, unicode;
  const char* trace;
};

// Recognised in this order; any other arrangement counts as the shorter
// prefix it begins with.
const Prefix kPrefixes[] = {
    {"@$[", 1, 1, 1, "Found the Key, Atomic, and Unicode specifications for attribute <%s>"},
    {"@$", 1, 1, 0, "Found the Key and Atomic specifications for attribute <%s>"},
    {"@[", 1, 0, 1, "Found the Key and Unicode specifications for attribute <%s>"},
    {"$[", 0, 1, 1, "Found the Atomic and Unicode specifications for attribute <%s>"},
    {"@", 1, 0, 0, "Found the Key specification for attribute <%s>"},
    {"$", 0, 1, 0, "Found the Atomic specification for attribute <%s>"},
    {"[", 0, 0, 1, "Found the Unicode specification for attribute <%s>"},
};

}  // namespace

// ---------------------------------------------------------------------------
// attrInfoEntry
// ---------------------------------------------------------------------------

attrInfoEntry::attrInfoEntry(attrInfoEntry* head, const char* name, const char* help, char type, short length,
                             const char* enumText, short keyed, short atomic, short unicode, const char* format)
    : _name(name ? name : ""),
      _attrHelp(help ? help : ""),
      _ENUM(blankIfShort(enumText)),
      _attrFormat(blankIfShort(format)),
      _type(unicode ? 'U' : type),
      _attrLength(length),
      _dataLength(length),
      _keyed(keyed),
      _atomic(atomic) {
  QTR1_FUNCTION("attrInfoEntry::attrInfoEntry");
  // The new attribute is linked in before the head, so a walk from the head meets attributes in
  // the order they were defined.
  ringLink(this, head, &attrInfoEntry::_next, &attrInfoEntry::_prev);
  {
    // The validator takes a writable buffer; the text is read back up to its first NUL, so any
    // change it makes, including a shortening, is kept.
    std::vector<char> helpCopy(_attrHelp.begin(), _attrHelp.end());
    helpCopy.push_back('\0');
    YQZA_validateHelpText(helpCopy.data());
    _attrHelp = helpCopy.data();
  }
  if (_keyed) QTR1_TRACE_IF(QTR1_DETAIL, "Set _keyed equal to 1 for attribute <%s>", _name.c_str());
  // A/C/G get a buffer only for lengths 2 or 4, S always gets 2 bytes, and D/O/U/T get length plus
  // one byte for a terminating NUL; any other letter gets none. For example, D with length 8 gets
  // 9 bytes.
  switch (_type) {
    case 'A':
    case 'C':
    case 'G':
      if (_attrLength == 2 || _attrLength == 4) _valueSize = _attrLength;
      break;
    case 'S':
      _valueSize = 2;
      break;
    case 'D':
    case 'O':
    case 'U':
    case 'T':
      _valueSize = _attrLength + 1;
      break;
    default:
      break;
  }
  if (_valueSize > 0) {
    _value = static_cast<char*>(calloc(1, static_cast<size_t>(_valueSize)));
    if (_value && (_type == 'D' || _type == 'O' || _type == 'U')) {
      // Only the first length bytes become blanks; the last byte stays zero from calloc and ends
      // the text.
      memset(_value, ' ', static_cast<size_t>(_attrLength));
    } else if (_value && _type == 'T') {
      // At most length bytes are copied, so the extra zero byte from calloc still ends the text.
      if (char* now = YQZ0_GetBrenwickTime(0)) {
        strncpy(_value, now, static_cast<size_t>(_attrLength));
        free(now);
      }
    }
    // A failed allocation leaves the size at 0, so the attribute behaves like a type without a
    // buffer.
    if (!_value) _valueSize = 0;
  }
  QTR1_RETURN_VOID();
}

attrInfoEntry::~attrInfoEntry() {
  while (_averages) {
    attrAverageEntry* next = _averages->pNext;
    delete _averages;
    _averages = next;
  }
  free(_value);
  ringUnlink(this, &attrInfoEntry::_next, &attrInfoEntry::_prev);
}

// ---------------------------------------------------------------------------
// attrInfoList
// ---------------------------------------------------------------------------

uint32_t attrInfoList::handleCounter() { return handles; }

attrInfoList::attrInfoList(applSpaceEntry* owner, attrInfoList* head, const char* attrGroup,
                           const char* sourceName, char attrType, int32_t TTL, const char* attrRegister,
                           char clearValues, int connectedDP)
    : _owner(owner),
      _attrGroup(attrGroup ? attrGroup : ""),
      _sourceName(sourceName ? sourceName : ""),
      _attrType(static_cast<char>(toupper(static_cast<unsigned char>(attrType)))),
      _clearValues(static_cast<char>(toupper(static_cast<unsigned char>(clearValues)))),
      _TTL(TTL),
      _connectedDP(connectedDP) {
  QTR1_FUNCTION("attrInfoList::attrInfoList");
  ringLink(this, head, &attrInfoList::_next, &attrInfoList::_prev);
  _attrRegister = attrRegister ? attrRegister : "";
  ++handles;
  // With a base of 1000, the third group made in the process gets handle 1003.
  _handle = static_cast<uint32_t>(dchHandleBase()) + handles;
  QTR1_TRACE_IF(QTR1_FLOW, "handleBase=%u handleCounter=%u", static_cast<uint32_t>(dchHandleBase()), handles);
  _cntlField = 0x11;
  _status = DP_STATUS_REGISTERED;
  // strchr also finds the terminator for '\0', so an empty type needs its own test. Lower-case
  // letters were already upper-cased, so 'k' passes as 'K'. A refused type skips parsing and
  // leaves the group without attributes.
  if (!strchr("PESKN", _attrType) || _attrType == '\0') {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Invalid Data Type <%c>", attrType);
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  parseRegister(_attrRegister);
  QTR1_RETURN_VOID();
}

attrInfoList::~attrInfoList() {
  while (_head) {
    // The next pointer is read before the delete, because each delete unlinks its attribute; the
    // last attribute points to itself, which ends the loop.
    attrInfoEntry* next = _head->getNext() == _head ? nullptr : _head->getNext();
    delete _head;
    _head = next;
  }
  ringUnlink(this, &attrInfoList::_next, &attrInfoList::_prev);
}

void attrInfoList::setSourceName(const char* name) { _sourceName = name ? name : ""; }

void attrInfoList::parseRegister(const std::string& text) {
  QTR1_FUNCTION("attrInfoList::parseRegister");
  const int maxAttrs = getMaxAttrsPerTable();
  const int maxLength = getMaxValuesBufSize();
  int counted = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string def = text.substr(at, end - at);
    at = end + 1;
    // Empty pieces, such as a final ";" or ";;", are skipped and are not counted.
    if (def.empty()) continue;  // empty pieces between separators
    ++counted;

    // Fields 1 to 5 end at ","; the help text is the rest.
    std::vector<std::string> fields;
    size_t p = 0;
    // At most five fields end at commas, and help is everything after the fifth comma. For
    // example, "@x,C,4, , ,Load, in %" gives the fields "@x", "C", "4", " ", " " and the help
    // "Load, in %". With fewer commas the missing fields stay empty.
    for (int f = 0; f < 5; ++f) {
      const size_t comma = def.find(',', p);
      if (comma == std::string::npos) {
        fields.push_back(p < def.size() ? def.substr(p) : std::string());
        p = def.size();
        break;
      }
      fields.push_back(def.substr(p, comma - p));
      p = comma + 1;
    }
    fields.resize(5);
    const std::string help = p < def.size() ? def.substr(p) : std::string();

    std::string name = fields[0];
    if (name.empty()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: name was NULL.");
      _errorFlag = 1;
      // Any error stops parsing; attributes already built stay in the group.
      break;
    }
    short keyed = 0, atomic = 0, unicode = 0;
    // Longer prefixes are tried first, so "@$[" wins over "@". For "$@x", only "$" matches and
    // "@x" stays the name.
    for (const Prefix& pre : kPrefixes) {
      const size_t n = strlen(pre.text);
      if (name.compare(0, n, pre.text) == 0) {
        keyed = pre.keyed;
        atomic = pre.atomic;
        unicode = pre.unicode;
        name.erase(0, n);
        QTR1_TRACE_IF(QTR1_DETAIL, pre.trace, name.c_str());
        break;
      }
    }
    std::vector<char> valid(name.begin(), name.end());
    valid.push_back('\0');
    YQZ0_SubValidNameCharacter(valid.data());
    name = valid.data();
    // The length is checked after the character substitution, which may change the name.
    if (name.size() > DCH_ATTRNAME_MAX) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: attribute <%s> length > %d", name.c_str(), DCH_ATTRNAME_MAX);
      _errorFlag = 1;
      break;
    }
    static const char* const missing[] = {nullptr, "Error: typeStr was NULL.", "Error: lenStr was NULL.",
                                          "Error: ENUM was NULL.", "Error: formatText was NULL."};
    bool ok = true;
    for (int f = 1; f < 5 && ok; ++f) {
      if (fields[f].empty()) {
        QTR1_TRACE_IF(QTR1_ERROR, "%s", missing[f]);
        ok = false;
      }
    }
    if (ok && help.empty()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: helpText was NULL.");
      ok = false;
    }
    if (!ok) {
      _errorFlag = 1;
      break;
    }
    // Lengths come from the peer: a value buffer is made from them, and
    // every value must fit the hub's values buffer.
    const int length = atoi(fields[2].c_str());
    // atoi gives 0 for a non-numeric text, so such a length is refused. The INT16_MAX bound keeps
    // the value within the short it is stored in.
    if (length < 1 || length > maxLength || length > INT16_MAX) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: attribute <%s> length %d is outside 1 to %d", name.c_str(), length,
                    maxLength < INT16_MAX ? maxLength : INT16_MAX);
      _errorFlag = 1;
      break;
    }
    // Only a single-blank help is replaced by the default text.
    const std::string helpText = help == " " ? "No attribute Help Defined" : help;
    // Only the first letter of the type field is used; the checks above make sure the field is not
    // empty.
    auto* entry = new attrInfoEntry(_head, name.c_str(), helpText.c_str(), fields[1][0], static_cast<short>(length),
                                    fields[3].c_str(), keyed, atomic, unicode, fields[4].c_str());
    // Only the first attribute becomes the head; later ones are linked in before it.
    if (!_head) _head = entry;
    ++_noOfElements;
    if (at >= text.size()) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Exiting loop, nextTok %d equals attrRegister length", static_cast<int>(text.size()));
    }
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Processed %d attributes.", counted);
  // The count is checked only after a parse that had no error. A register with too many attributes
  // still has all its entries built, but the group is flagged.
  if (!_errorFlag && counted > maxAttrs) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Attribute count <%d> exceeds maximum allowed number of attributes <%d>", counted,
                  maxAttrs);
    _errorFlag = 1;
  }
  QTR1_RETURN_VOID();
}

attrInfoEntry* attrInfoList::findAttr(const char* name) const {
  if (!name) return nullptr;
  attrInfoEntry* e = _head;
  // The walk is bounded by the element count rather than by returning to the head.
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext())
    if (strcmp(e->getName(), name) == 0) return e;
  return nullptr;
}

char attrInfoList::getAttrType(const char* name) const {
  const attrInfoEntry* e = findAttr(name);
  return e ? e->getType() : '?';
}

int attrInfoList::getAttributeHelp(std::string* text) const {
  QTR1_FUNCTION("attrInfoList::getAttributeHelp");
  if (!text) QTR1_RETURN(1);
  text->clear();
  const attrInfoEntry* e = _head;
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) {
    // The four texts are measured without their separators; one oversized attribute clears
    // everything gathered so far and makes the call return 1.
    const size_t size = strlen(e->getName()) + strlen(e->getHelp()) + strlen(e->getFormat()) + strlen(e->getEnum());
    if (size > 4096) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: %d byte limit exceeded for help buffer\nConsider shortening length of Help text or Caption text\n",
                    4096);
      text->clear();
      QTR1_RETURN(1);
    }
    *text += e->getName();
    *text += ',';
    *text += e->getHelp();
    *text += ',';
    *text += e->getFormat();
    *text += ',';
    *text += e->getEnum();
    *text += (i + 1 == _noOfElements) ? ':' : ',';
  }
  QTR1_RETURN(0);
}

void attrInfoList::printSelf() const {
  QTR1_FUNCTION("attrInfoList::printSelf");
  QTR1_Printf(&qtr1_entry, "attrInfoList @%p attrGroup<%s> sourceName<%s> attrType<%c> handle<%u> status<%c> connectedDP<%d> noOfElements=%d",
              static_cast<const void*>(this), _attrGroup.c_str(), _sourceName.c_str(), _attrType, _handle, _status,
              _connectedDP, _noOfElements);
  (void)qtr1_mask;
}

void attrInfoList::printList() const {
  QTR1_FUNCTION("attrInfoList::printList");
  printSelf();
  const attrInfoEntry* e = _head;
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) {
    QTR1_Printf(&qtr1_entry, "  attribute<%s> type<%c> length<%d> keyed<%d> atomic<%d>", e->getName(), e->getType(),
                e->getAttrLength(), e->isKeyed(), e->isAtomic());
  }
  (void)qtr1_mask;
}
