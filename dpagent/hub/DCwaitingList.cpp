/*
 * Keeps the hub's waiters in a circular doubly linked ring, together with a head pointer, an
 * element count and an optional outside pointer to the last data waiter. addEntry links each new
 * entry just before the head, so a walk from the head meets it last. nextEntry and endWalk form
 * one walk: removeEntry1 only marks entries during it, and any immediate deletion resets the
 * cursor so the walk restarts at the head. Every deletion goes through deleteEntry, which keeps
 * the count, the head, the outside pointer and the cursor consistent. setHeadOfList moves an entry
 * to the front and slowly raises the threshold that callers read.
 */
#include "DCwaitingList.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "qtr1.h"
#include "ringList.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// Copies at most size-1 characters and always terminates.
void copyName(char* to, size_t size, const char* from) {
  // A null name is stored as the text "NULL", so removeEntry2 matches such an entry only when it
  // is given "NULL". A 30-character applName keeps its first 20 characters.
  snprintf(to, size, "%s", from ? from : "NULL");
}

}  // namespace

void DCwaitingListEntry::printSelf(int ipcType) const {
  QTR1_FUNCTION("DCwaitingListEntry::printSelf");
  QTR1_TRACE_IF(QTR1_FLOW, ">> DCwaitingListEntry @%p Next @%p Prev @%p", static_cast<const void*>(this),
                static_cast<const void*>(next), static_cast<const void*>(prev));
  QTR1_TRACE_IF(QTR1_FLOW, "   markForDelete <%d> applName <%s> attrGroup <%s> sourceName <%s>", markForDelete,
                applName, attrGroup, sourceName);
  QTR1_TRACE_IF(QTR1_FLOW, "   waiterType <%x> actionType <%d> connectedSockFD <%d> sendFailedCount <%d>",
                static_cast<uint16_t>(waiterType), actionType, connectedSockFD, sendFailedCount);
  // The dotted form needs at least a whole sockaddr_in to be stored. Shorter addresses, and every
  // other IPC type, fall through to the hex dump.
  if (ipcType == 1 && clientAddrLen >= static_cast<int32_t>(sizeof(sockaddr_in))) {
    sockaddr_in sin{};
    memcpy(&sin, clientAddr, sizeof sin);
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sin.sin_addr, dotted, sizeof dotted);
    QTR1_TRACE_IF(QTR1_FLOW, "   clientAddr <%s:%d>", dotted, ntohs(sin.sin_port));
  } else if (qtr1_mask & QTR1_FLOW) {
    // Two hex digits per byte for at most the first 32 bytes, plus a terminator. Each snprintf
    // writes two digits and a NUL, and the next call overwrites that NUL.
    char hex[2 * 32 + 1] = "";
    const int n = clientAddrLen < 32 ? clientAddrLen : 32;
    for (int i = 0; i < n; ++i) snprintf(hex + 2 * i, 3, "%02x", static_cast<unsigned char>(clientAddr[i]));
    QTR1_Printf(&qtr1_entry, "   clientAddr <%s> length <%d>", hex, clientAddrLen);
  }
  QTR1_RETURN_VOID();
}

DCwaitingList::DCwaitingList(DCwaitingListEntry** lastWaiter) : _lastWaiter(lastWaiter) {}

DCwaitingList::~DCwaitingList() {
  while (_head) deleteEntry(_head);
}

int DCwaitingList::addEntry(const char* applName, const char* attrGroup, int16_t waiterType, const void* clientAddr,
                            int32_t clientAddrLen, int32_t connectedSockFD, const char* sourceName,
                            int16_t actionType, const char* clientName) {
  QTR1_FUNCTION("DCwaitingList::addEntry");
  auto* entry = new (std::nothrow) DCwaitingListEntry{};
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating DCwaitingListEntry");
    QTR1_RETURN(1);
  }
  copyName(entry->applName, sizeof entry->applName, applName);
  copyName(entry->attrGroup, sizeof entry->attrGroup, attrGroup);
  copyName(entry->sourceName, sizeof entry->sourceName, sourceName);
  // The length is clamped before copying. A negative length stores no bytes, and a 300-byte
  // address keeps its first 256 bytes with clientAddrLen set to 256.
  if (clientAddrLen < 0) clientAddrLen = 0;
  if (clientAddrLen > static_cast<int32_t>(sizeof entry->clientAddr))
    clientAddrLen = static_cast<int32_t>(sizeof entry->clientAddr);
  if (clientAddr && clientAddrLen > 0) memcpy(entry->clientAddr, clientAddr, static_cast<size_t>(clientAddrLen));
  entry->clientAddrLen = clientAddrLen;
  entry->sendFailedCount = 0;
  entry->connectedSockFD = connectedSockFD;
  entry->waiterType = waiterType;
  entry->markForDelete = 0;
  entry->actionType = actionType;
  snprintf(entry->clientName, sizeof entry->clientName, "%s", clientName ? clientName : "");

  if (!_head) {
    entry->next = entry->prev = entry;
    _head = entry;
  } else {
    // Last in walk order: just before the head.
    ringLink(entry, _head, &DCwaitingListEntry::next, &DCwaitingListEntry::prev);
  }
  ++_noOfElements;
  QTR1_TRACE_IF(QTR1_STORAGE, "Allocated DCwaitingListEntry @%p waiterType <%x>", static_cast<void*>(entry),
                static_cast<uint16_t>(waiterType));
  QTR1_RETURN(0);
}

// With an empty list, nextEntry(true) returns null but still leaves the walk open until endWalk. A
// deletion during the walk nulls the cursor, so the next step returns the head again and entries
// already seen can come back a second time.
DCwaitingListEntry* DCwaitingList::nextEntry(bool first) {
  if (first) {
    _walkOpen = true;
    _cursor = _head;
    return _cursor;
  }
  if (!_walkOpen || !_head) return nullptr;
  if (!_cursor) {
    // A deletion restarted the walk.
    _cursor = _head;
    return _cursor;
  }
  if (_cursor->next == _head) return nullptr;
  _cursor = _cursor->next;
  return _cursor;
}

void DCwaitingList::endWalk() {
  if (!_walkOpen) return;
  _walkOpen = false;
  _cursor = nullptr;
  // Delete marked entries, looking again from the head after each one.
  for (bool found = true; found && _head;) {
    found = false;
    DCwaitingListEntry* e = _head;
    do {
      if (e->markForDelete == 1) {
        deleteEntry(e);
        found = true;
        break;
      }
      e = e->next;
    } while (e != _head);
  }
}

bool DCwaitingList::isOnList(const DCwaitingListEntry* entry) const {
  if (!_head || !entry) return false;
  const DCwaitingListEntry* e = _head;
  do {
    if (e == entry) return true;
    e = e->next;
  } while (e != _head);
  return false;
}

int16_t DCwaitingList::removeEntry1(DCwaitingListEntry* entry) {
  // The entry stays on the list, and nextEntry still returns it, until endWalk deletes it.
  if (!isOnList(entry)) return 1;
  entry->markForDelete = 1;
  return 0;
}

int16_t DCwaitingList::removeEntry2(int16_t waiterType, const char* applName, const char* attrGroup) {
  if (!_head) return 1;
  DCwaitingListEntry* e = _head;
  do {
    // This match ignores markForDelete and deletes a marked entry at once as well.
    if (e->waiterType == waiterType && strcmp(e->applName, applName) == 0 && strcmp(e->attrGroup, attrGroup) == 0) {
      deleteEntry(e);
      return 0;
    }
    e = e->next;
  } while (e != _head);
  return 1;
}

int16_t DCwaitingList::removeOwnEntry(int16_t waiterType, const char* clientName, int32_t connectedSockFD,
                                      const void* clientAddr, int32_t clientAddrLen) {
  if (!_head) return 1;
  const char* name = clientName ? clientName : "";
  DCwaitingListEntry* e = _head;
  do {
    bool own = false;
    if (e->waiterType == waiterType && !e->markForDelete) {
      // On a connection, both the socket and the client name must match. By datagram, the entry
      // must have no connection and the same address length and bytes, so an empty address never
      // matches.
      if (connectedSockFD > 0)
        own = e->connectedSockFD == connectedSockFD && strcmp(e->clientName, name) == 0;
      else
        own = e->connectedSockFD <= 0 && clientAddr && clientAddrLen > 0 && e->clientAddrLen == clientAddrLen &&
              memcmp(e->clientAddr, clientAddr, static_cast<size_t>(clientAddrLen)) == 0;
    }
    if (own) {
      deleteEntry(e);
      return 0;
    }
    e = e->next;
  } while (e != _head);
  return 1;
}

void DCwaitingList::cleanupEntries(int32_t connectedSockFD) {
  QTR1_FUNCTION("DCwaitingList::cleanupEntries");
  if (connectedSockFD <= 0) QTR1_RETURN_VOID();
  // One connection can own several waiters, so the scan restarts after every deletion until a full
  // turn finds none.
  for (bool found = true; found && _head;) {
    found = false;
    DCwaitingListEntry* e = _head;
    do {
      if (e->connectedSockFD == connectedSockFD) {
        QTR1_TRACE_IF(QTR1_FLOW, "Removing waiter @%p waiterType <%x> of connection %d", static_cast<void*>(e),
                      static_cast<uint16_t>(e->waiterType), connectedSockFD);
        deleteEntry(e);
        found = true;
        break;
      }
      e = e->next;
    } while (e != _head);
  }
  QTR1_RETURN_VOID();
}

void DCwaitingList::setHeadOfList(DCwaitingListEntry* entry) {
  QTR1_FUNCTION("DCwaitingList::setHeadOfList");
  if (!isOnList(entry)) QTR1_RETURN_VOID();
  // Relinking the entry before the old head and then moving the head puts it first and the old
  // head second. For example, A B C D with C moved gives C A B D.
  if (entry != _head) {
    ringUnlink(entry, &DCwaitingListEntry::next, &DCwaitingListEntry::prev);
    ringLink(entry, _head, &DCwaitingListEntry::next, &DCwaitingListEntry::prev);
    _head = entry;
  }
  // A move is counted even when the entry already was the head. Each 101st counted move adds 20,
  // so the threshold goes 20, 40, 60 after 101, 202 and 303 moves.
  if (++_moveCounter > 100) {
    _setHeadOfListThreshold = static_cast<int16_t>(_setHeadOfListThreshold + 20);
    _moveCounter = 0;
    QTR1_TRACE_IF(QTR1_STORAGE, "_setHeadOfListThreshold now equals %d", _setHeadOfListThreshold);
  }
  QTR1_RETURN_VOID();
}

void DCwaitingList::printList(int ipcType) const {
  QTR1_FUNCTION("DCwaitingList::printList");
  QTR1_TRACE_IF(QTR1_FLOW, "DCwaitingList @%p noOfElements <%d> threshold <%d>", static_cast<const void*>(this),
                _noOfElements.load(), _setHeadOfListThreshold);
  if (_head) {
    const DCwaitingListEntry* e = _head;
    do {
      e->printSelf(ipcType);
      e = e->next;
    } while (e != _head);
  }
  QTR1_RETURN_VOID();
}

void DCwaitingList::deleteEntry(DCwaitingListEntry* entry) {
  if (_noOfElements <= 1 || entry->next == entry) {
    _head = nullptr;
    _noOfElements = 0;
  } else {
    ringUnlink(entry, &DCwaitingListEntry::next, &DCwaitingListEntry::prev);
    // When the head is deleted, its predecessor, the entry added last, becomes the new head.
    if (entry == _head) _head = entry->prev;  // the entry added last
    --_noOfElements;
  }
  // Keeps the remembered waiter from pointing at the entry freed below.
  if (_lastWaiter && *_lastWaiter == entry) *_lastWaiter = nullptr;
  // A null cursor makes the next nextEntry step restart at the head.
  if (_walkOpen) _cursor = nullptr;
  delete entry;
}
