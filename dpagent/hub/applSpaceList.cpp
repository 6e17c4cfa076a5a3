/*
 * Keeps the hub's registry of applications. applSpaceList holds a ring of applSpaceEntry objects,
 * one per application name, and each entry holds a ring of attrInfoList groups, one per attribute
 * group and source. Rings are walked from the head for at most the stored element count, so counts
 * and links must agree. Removing the head first moves it to the previous member. Group handles
 * identify groups for the later per-handle calls, which find them by scanning every application's
 * groups. Several getters return text from one shared string, so such a pointer lasts only until
 * the next of those calls.
 */
#include "applSpaceList.h"

#include <cstdio>
#include <cstring>

#include "qtr1.h"
#include "ringList.h"

QTR1_UNIT("dchub", "06.10");

// ---------------------------------------------------------------------------
// applSpaceEntry
// ---------------------------------------------------------------------------

applSpaceEntry::applSpaceEntry(applSpaceEntry* head, const char* applName, const char* attrGroup,
                               const char* sourceName, char attrType, int32_t TTL, const char* attrRegister,
                               char clearValues, int connectedDP)
    : _applName(applName ? applName : "") {
  QTR1_FUNCTION("applSpaceEntry::applSpaceEntry");
  // Links the entry into the application ring at `head` before its first group is made; the list
  // counts it and sets its head afterwards.
  ringLink(this, head, &applSpaceEntry::_next, &applSpaceEntry::_prev);
  // Every entry starts with one registered group. A zero handle means that group could not be
  // made; it is traced, and the entry is still constructed.
  _firstHandle = allocateAttrInfoList(attrGroup, sourceName, attrType, TTL, attrRegister, clearValues, connectedDP,
                                      DP_STATUS_REGISTERED);
  if (_firstHandle == 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: allocateAttrInfoList failed.");
  QTR1_RETURN_VOID();
}

applSpaceEntry::~applSpaceEntry() {
  emptyList();
  ringUnlink(this, &applSpaceEntry::_next, &applSpaceEntry::_prev);
}

uint32_t applSpaceEntry::allocateAttrInfoList(const char* attrGroup, const char* sourceName, char attrType,
                                              int32_t TTL, const char* attrRegister, char clearValues,
                                              int connectedDP, char status) {
  QTR1_FUNCTION("applSpaceEntry::allocateAttrInfoList");
  // The group links itself into this entry's ring at _head; the count and head change only after
  // its error check passes.
  auto* group = new attrInfoList(this, _head, attrGroup, sourceName, attrType, TTL, attrRegister, clearValues,
                                 connectedDP);
  if (group->getError()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to allocate attrInfoList for applSpaceEntry @%p",
                  static_cast<void*>(this));
    delete group;  // unlinks itself; the handle it took is not reused
    QTR1_RETURN(0u);
  }
  ++_noOfElements;
  if (!_head) _head = group;
  // A group asked for as online is switched at once; any other status leaves it as its constructor
  // set it.
  if (status == DP_STATUS_ONLINE) group->setStatus(DP_STATUS_ONLINE);
  QTR1_RETURN(group->getHandle());
}

void applSpaceEntry::freeAttrInfoList(attrInfoList* group) {
  if (!group) return;
  // The head must move before the delete: a lone group leaves the ring empty, else the previous
  // member becomes head. For example, with ring A, B, C and head A, freeing A makes C the head.
  if (group == _head) _head = group->getNext() == group ? nullptr : group->getPrev();
  delete group;
  // The count never goes below zero, and reaching zero also clears the head.
  if (--_noOfElements <= 0) {
    _noOfElements = 0;
    _head = nullptr;
  }
}

attrInfoList* applSpaceEntry::searchAttrInfoList(const char* sourceName, const char* attrGroup) const {
  // A null argument matches any value, and with both null nothing is searched. The first match in
  // ring order from the head wins.
  if (!sourceName && !attrGroup) return nullptr;
  attrInfoList* g = _head;
  for (int i = 0; g && i < _noOfElements; ++i, g = g->getNext()) {
    const bool sourceOk = !sourceName || strcmp(g->getSourceName(), sourceName) == 0;
    const bool groupOk = !attrGroup || strcmp(g->getAttrGroup(), attrGroup) == 0;
    if (sourceOk && groupOk) return g;
  }
  return nullptr;
}

int applSpaceEntry::checkForOnline() const {
  attrInfoList* g = _head;
  for (int i = 0; g && i < _noOfElements; ++i, g = g->getNext())
    if (g->getStatus() == DP_STATUS_ONLINE) return 1;
  return 0;
}

int applSpaceEntry::setApplInfo(const char* text) {
  // A null text is stored as "" while the flag records that none was given, so null stays distinct
  // from an empty text.
  _applInfo = text ? text : "";
  _haveApplInfo = text != nullptr;
  return 0;
}

int applSpaceEntry::setAttrInfo(const char* text) {
  _attrInfo = text ? text : "";
  _haveAttrInfo = text != nullptr;
  return 0;
}

int applSpaceEntry::setApplHelp(const char* text) {
  _applHelp = text ? text : "";
  _haveApplHelp = text != nullptr;
  return 0;
}

// The group is found by attrGroup alone, from any source; -1 when there is none or when its own
// help lookup fails.
int applSpaceEntry::getAttributeHelp(const char* attrGroup, std::string* text) const {
  QTR1_FUNCTION("applSpaceEntry::getAttributeHelp");
  const attrInfoList* g = searchAttrInfoList(nullptr, attrGroup);
  if (!g) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not find attrInfoList<%s>", attrGroup ? attrGroup : "");
    QTR1_RETURN(-1);
  }
  QTR1_RETURN(g->getAttributeHelp(text) == 0 ? 0 : -1);
}

// Each call frees the current head and moves it, so the loop ends when freeAttrInfoList clears the
// head with the last group.
void applSpaceEntry::emptyList() {
  while (_head) freeAttrInfoList(_head);
}

void applSpaceEntry::printSelf() const {
  QTR1_FUNCTION("applSpaceEntry::printSelf");
  QTR1_Printf(&qtr1_entry, "applSpaceEntry @%p applName<%s> firstHandle<%u> position<%d> noOfElements=%d",
              static_cast<const void*>(this), _applName.c_str(), _firstHandle, _position, _noOfElements);
  (void)qtr1_mask;
}

void applSpaceEntry::printList() const {
  printSelf();
  attrInfoList* g = _head;
  for (int i = 0; g && i < _noOfElements; ++i, g = g->getNext()) g->printList();
}

// ---------------------------------------------------------------------------
// applSpaceList
// ---------------------------------------------------------------------------

applSpaceList::~applSpaceList() { emptyList(); }

// Copies the text into the list's one result string. The returned pointer stays valid only until
// the next call through result().
const char* applSpaceList::result(const std::string& text) {
  _result = text;
  return _result.c_str();
}

int applSpaceList::allocApplicationSpace(const char* applName, const char* attrGroup, char attrType, int32_t TTL,
                                         const char* attrRegister, short init, char clearValues, int connectedDP) {
  QTR1_FUNCTION("applSpaceList::allocApplicationSpace");
  if (!applName || !attrGroup) QTR1_RETURN(-1);
  char placeholder[64];
  // The source name starts as a placeholder unique within this list: application "APP" with
  // counter 3 gives "APP_3". The counter advances on every call with both names, even one that
  // fails later. snprintf cuts names longer than 63 characters.
  snprintf(placeholder, sizeof placeholder, "%s_%d", applName, _sourceCounter);
  ++_sourceCounter;
  QTR1_TRACE_IF(QTR1_DETAIL, "applName     : <%s>", applName);
  QTR1_TRACE_IF(QTR1_DETAIL, "attrGroup    : <%s>", attrGroup);
  QTR1_TRACE_IF(QTR1_DETAIL, "attrType     : <%c>", attrType);
  QTR1_TRACE_IF(QTR1_DETAIL, "TTL          : <%d>", TTL);
  QTR1_TRACE_IF(QTR1_DETAIL, "sourceName   : <%s>", placeholder);
  QTR1_TRACE_IF(QTR1_DETAIL, "connectedDP  : <%d>", connectedDP);

  applSpaceEntry* entry = searchApplSpaceNames(applName);
  if (entry) {
    QTR1_TRACE_IF(QTR1_FLOW, "Found an existing applSpaceEntry[%s]", applName);
    int rc = 0;
    // init 1 asks for a new application. Finding one already is reported by returning 1, yet a
    // group is still added below. The warning is skipped for QAGENT.
    if (init == 1) {
      rc = 1;
      if (strcmp(applName, "QAGENT") != 0)
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: applSpaceEntry <%s> already exists.", applName);
    }
    // The same source and group must not be registered twice within one application.
    if (entry->searchAttrInfoList(placeholder, attrGroup)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: attrInfoList[%s/%s] already exists.", placeholder, attrGroup);
      QTR1_RETURN(-1);
    }
    const uint32_t handle = entry->allocateAttrInfoList(attrGroup, placeholder, attrType, TTL, attrRegister,
                                                        clearValues, connectedDP, DP_STATUS_REGISTERED);
    if (handle == 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocateAttrInfoList failed.");
      QTR1_RETURN(-1);
    }
    QTR1_TRACE_IF(QTR1_FLOW, "allocateAttrInfoList returned handle %u", handle);
    QTR1_RETURN(rc);
  }
  // A new entry links itself into the ring and makes its first group. Its position is set to the
  // element count after the increment, which starts at 1.
  entry = new applSpaceEntry(_head, applName, attrGroup, placeholder, attrType, TTL, attrRegister, clearValues,
                             connectedDP);
  ++_noOfElements;
  entry->setPosition(_noOfElements);
  if (!_head) _head = entry;
  QTR1_RETURN(0);
}

int applSpaceList::freeApplicationSpace(const char* applName) {
  QTR1_FUNCTION("applSpaceList::freeApplicationSpace");
  QTR1_TRACE_IF(QTR1_DETAIL, "noOfElements=%d, searching for applName [%s]", _noOfElements, applName ? applName : "");
  applSpaceEntry* entry = searchApplSpaceNames(applName);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: No applSpaceEntry[%s] found", applName ? applName : "");
    QTR1_RETURN(-1);
  }
  // An application with any online group is kept and 3 is returned; its groups must be marked
  // offline first.
  if (entry->checkForOnline()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: Cannot remove applSpaceEntry[%s]. DP is still online", applName);
    QTR1_RETURN(3);
  }
  // The head moves as for groups: a lone entry empties the list, else the previous entry becomes
  // head. The destructor frees the entry's groups and unlinks it.
  if (entry == _head) _head = entry->_next == entry ? nullptr : entry->_prev;
  delete entry;
  if (--_noOfElements <= 0) {
    _noOfElements = 0;
    _head = nullptr;
  }
  QTR1_RETURN(0);
}

applSpaceEntry* applSpaceList::searchApplSpaceNames(const char* applName) const {
  if (!applName) return nullptr;
  applSpaceEntry* e = _head;
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext())
    if (strcmp(e->getApplName(), applName) == 0) return e;
  return nullptr;
}

attrInfoList* applSpaceList::searchAttrInfoList(const char* applName, const char* attrGroup,
                                                const char* sourceName) const {
  const applSpaceEntry* entry = searchApplSpaceNames(applName);
  if (!entry || !attrGroup || !sourceName) return nullptr;
  // A source name equal to the application name asks for any placeholder source. Groups whose
  // source name begins with the application name match, so "APP" finds "APP_0". Otherwise the
  // source must match exactly.
  const bool placeholderSearch = strcmp(sourceName, applName) == 0;
  const size_t applLength = strlen(applName);
  attrInfoList* g = entry->getHead();
  for (int i = 0; g && i < entry->getNoOfElements(); ++i, g = g->getNext()) {
    if (strcmp(g->getAttrGroup(), attrGroup) != 0) continue;
    if (placeholderSearch ? strncmp(g->getSourceName(), applName, applLength) == 0
                          : strcmp(g->getSourceName(), sourceName) == 0)
      return g;
  }
  return nullptr;
}

int applSpaceList::setSourceName(const char* applName, const char* attrGroup, const char* sourceName) {
  applSpaceEntry* entry = searchApplSpaceNames(applName);
  if (!entry) return 4;
  // The application name is passed as the source filter, so only a group of attrGroup whose source
  // name equals applName is renamed. Returns 4 when there is no application and 5 when there is no
  // such group.
  attrInfoList* g = entry->searchAttrInfoList(applName, attrGroup);
  if (!g) return 5;
  g->setSourceName(sourceName);
  return 0;
}

applSpaceEntry* applSpaceList::searchApplNameAttrGroup(const char* applName, const char* attrGroup, char* attrType,
                                                       int32_t* TTL, char** attrRegister, char* clearValues,
                                                       int* connectedDP) {
  QTR1_FUNCTION("applSpaceList::searchApplNameAttrGroup");
  // attrRegister must point to a null pointer, so no pointer the caller holds is replaced. On
  // success it receives a new[] copy of the register text, which the caller must delete[].
  if (!attrRegister || *attrRegister) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: parm attrRegister must be initialize to NULL.");
    QTR1_RETURN(static_cast<applSpaceEntry*>(nullptr));
  }
  applSpaceEntry* entry = searchApplSpaceNames(applName);
  // The first group of attrGroup from any source supplies the values; null output pointers are
  // skipped.
  const attrInfoList* g = entry ? entry->searchAttrInfoList(nullptr, attrGroup) : nullptr;
  if (!g) QTR1_RETURN(static_cast<applSpaceEntry*>(nullptr));
  if (attrType) *attrType = g->getAttrTypeLetter();
  if (TTL) *TTL = g->getTTL();
  if (clearValues) *clearValues = g->getClearValues();
  if (connectedDP) *connectedDP = g->getConnectedDP();
  const size_t n = strlen(g->getAttrRegister());
  *attrRegister = new char[n + 1];
  memcpy(*attrRegister, g->getAttrRegister(), n + 1);
  QTR1_RETURN(entry);
}

uint32_t applSpaceList::getHandle(const char* applName, const char* attrGroup, const char* sourceName) const {
  applSpaceEntry* entry = searchApplSpaceNames(applName);
  // A null source name would match any source in the entry's search, so it is refused here; 0
  // means no group was found.
  const attrInfoList* g = entry && sourceName ? entry->searchAttrInfoList(sourceName, attrGroup) : nullptr;
  return g ? g->getHandle() : 0;
}

attrInfoList* applSpaceList::findByHandle(uint32_t handle) const {
  applSpaceEntry* e = _head;
  // Returns the first group with the handle in ring order; each caller turns a null result into
  // its own failure value.
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) {
    attrInfoList* g = e->getHead();
    for (int j = 0; g && j < e->getNoOfElements(); ++j, g = g->getNext())
      if (g->getHandle() == handle) return g;
  }
  return nullptr;
}

const char* applSpaceList::getSourceName(uint32_t handle) {
  QTR1_FUNCTION("applSpaceList::getSourceName");
  const attrInfoList* g = findByHandle(handle);
  if (!g) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: attrInfoList with handle %u not found.", handle);
    QTR1_RETURN(static_cast<const char*>(nullptr));
  }
  QTR1_RETURN(result(g->getSourceName()));
}

int applSpaceList::markOnline(uint32_t handle, int connectedDP) {
  QTR1_FUNCTION("applSpaceList::markOnline");
  attrInfoList* g = findByHandle(handle);
  if (!g) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: attrInfoList with handle %u not found.", handle);
    QTR1_RETURN(1);
  }
  g->setStatus(DP_STATUS_ONLINE);
  g->setConnectedDP(connectedDP);
  QTR1_RETURN(0);
}

int applSpaceList::markOffline(uint32_t handle) {
  QTR1_FUNCTION("applSpaceList::markOffline");
  attrInfoList* g = findByHandle(handle);
  if (!g) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: attrInfoList with handle %u not found.", handle);
    QTR1_RETURN(1);
  }
  g->setStatus(DP_STATUS_OFFLINE);
  // An offline source has no rows for a later client.
  g->dropKept();
  QTR1_RETURN(0);
}

int applSpaceList::numberOnline(const char* applName, const char* attrGroup) const {
  const applSpaceEntry* entry = searchApplSpaceNames(applName);
  if (!entry || !attrGroup) return 0;
  int count = 0;
  attrInfoList* g = entry->getHead();
  // Counts the online groups of attrGroup over all of the application's sources.
  for (int i = 0; g && i < entry->getNoOfElements(); ++i, g = g->getNext())
    if (g->getStatus() == DP_STATUS_ONLINE && strcmp(g->getAttrGroup(), attrGroup) == 0) ++count;
  return count;
}

int applSpaceList::setApplInfo(const char* applName, const char* applInfo, const char* attrInfo,
                               const char* helpInfo) {
  QTR1_FUNCTION("applSpaceList::setApplInfo");
  applSpaceEntry* entry = searchApplSpaceNames(applName);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: No applSpaceEntry for applName<%s>", applName ? applName : "");
    QTR1_RETURN(-1);
  }
  entry->setApplInfo(applInfo);
  entry->setAttrInfo(attrInfo);
  entry->setApplHelp(helpInfo);
  QTR1_RETURN(0);
}

const char* applSpaceList::getApplInfo(const char* applName) {
  if (applName) {
    const applSpaceEntry* entry = searchApplSpaceNames(applName);
    if (!entry || !entry->getApplInfo()) return nullptr;
    return result(entry->getApplInfo());
  }
  // Without a name, the texts of every application are joined in ring order from the head, so "A"
  // and "B" give "AB". An empty list, or any application without a text, gives null.
  if (!_head) return nullptr;
  std::string joined;
  applSpaceEntry* e = _head;
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) {
    if (!e->getApplInfo()) return nullptr;
    joined += e->getApplInfo();
  }
  return result(joined);
}

const char* applSpaceList::getAttrInfo(const char* applName) {
  QTR1_FUNCTION("applSpaceList::getAttrInfo");
  const applSpaceEntry* entry = searchApplSpaceNames(applName);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error:  applSpaceEntry<%s> not found", applName ? applName : "");
    QTR1_RETURN(static_cast<const char*>(nullptr));
  }
  // The pointer comes straight from the entry's getter, not from result(), so it does not share
  // the result string.
  _lastText = entry->getAttrInfo();
  if (!_lastText) QTR1_TRACE_IF(QTR1_ERROR, "Error:  getAttrInfo<%s> was NULL", applName);
  QTR1_RETURN(_lastText);
}

const char* applSpaceList::getApplHelp(const char* applName) {
  QTR1_FUNCTION("applSpaceList::getApplHelp");
  const applSpaceEntry* entry = searchApplSpaceNames(applName);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error:  applSpaceEntry<%s> not found", applName ? applName : "");
    QTR1_RETURN(static_cast<const char*>(nullptr));
  }
  _lastText = entry->getApplHelp();
  if (!_lastText) QTR1_TRACE_IF(QTR1_ERROR, "Error:  getApplHelp<%s> was NULL", applName);
  QTR1_RETURN(_lastText);
}

int applSpaceList::getAttributeHelp(const char* applName, const char* attrGroup, std::string* text) const {
  QTR1_FUNCTION("applSpaceList::getAttributeHelp");
  const applSpaceEntry* entry = searchApplSpaceNames(applName);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error:  applSpaceEntry<%s> not found", applName ? applName : "");
    QTR1_RETURN(1);
  }
  if (entry->getAttributeHelp(attrGroup, text) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error:  getAttributeHelp<%s> failed", applName);
    QTR1_RETURN(1);
  }
  QTR1_RETURN(0);
}

void applSpaceList::emptyList() {
  // Entries are taken from the head one by one, moving the head before each delete. Each
  // destructor frees its groups before leaving the ring, and the count is reset only at the end.
  while (_head) {
    applSpaceEntry* entry = _head;
    _head = entry->_next == entry ? nullptr : entry->_prev;
    delete entry;
  }
  _noOfElements = 0;
}

void applSpaceList::printList() const {
  QTR1_FUNCTION("applSpaceList::printList");
  QTR1_Printf(&qtr1_entry, "applSpaceList @%p noOfElements=%d", static_cast<const void*>(this), _noOfElements);
  applSpaceEntry* e = _head;
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) e->printList();
  (void)qtr1_mask;
}

const char* applSpaceList::getApplName(uint32_t handle) {
  const attrInfoList* g = findByHandle(handle);
  return g ? result(g->getOwner()->getApplName()) : nullptr;
}

const char* applSpaceList::getAttrGroup(uint32_t handle) {
  const attrInfoList* g = findByHandle(handle);
  return g ? result(g->getAttrGroup()) : nullptr;
}

char applSpaceList::getAttrType(uint32_t handle, const char* attrName) const {
  const attrInfoList* g = findByHandle(handle);
  // '?' is returned when no group has the handle.
  return g ? g->getAttrType(attrName) : '?';
}

char applSpaceList::getClearValues(uint32_t handle) const {
  const attrInfoList* g = findByHandle(handle);
  // Without a group with the handle, the answer is 'Y'.
  return g ? g->getClearValues() : 'Y';
}

int applSpaceList::setAttrValue(uint32_t handle, short controlField, const char* attrName, const char* value,
                                int length) {
  attrInfoList* g = findByHandle(handle);
  // Returns 2 when no group has the handle; the group's own outcome is not passed back.
  if (!g) return 2;
  g->setAttrValue(attrName, controlField, value, length);
  return 0;
}

short applSpaceList::resetValues(uint32_t handle) {
  attrInfoList* g = findByHandle(handle);
  if (!g) return -1;
  g->resetValues();
  return 0;
}

int applSpaceList::getData(char** buffer, int limit, uint32_t handle, bool withSource) {
  attrInfoList* g = findByHandle(handle);
  if (!g) return -1;
  // With `withSource`, the group's source name is passed along with the values; otherwise null is
  // passed. Returns -1 when no group has the handle, else the group's own result.
  return g->getAttrValues(buffer, limit, withSource ? g->getSourceName() : nullptr);
}
