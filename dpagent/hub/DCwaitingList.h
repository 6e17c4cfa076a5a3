// The hub's waiting list: data clients and providers that wait for
// something the hub learns later (definitions, data, provider status,
// actions, action results, demand reports, name lists).
//
// Ring order: a walk from the head meets the head first and then the other
// entries in the order of addition; when the head entry is deleted, the
// entry added last becomes the head.
//
// Used only on the hub's dispatcher thread; no lock. One walk at a time:
// nextEntry(true) opens it, endWalk closes it and only then deletes the
// entries marked during it (removeEntry1).
#pragma once

#include <atomic>
#include <cstdint>

// One waiter. Plain fields, read and set by the handlers that own the
// waiter type (the key fields per type are the handlers' business).
struct DCwaitingListEntry {
  char applName[21];     // application name, or "NULL"
  char attrGroup[33];    // attribute group, or "NULL"
  char sourceName[33];   // source name, or "NULL"
  char clientAddr[256];  // the waiter's socket address over clientAddrLen bytes, the rest zero
  int32_t clientAddrLen;
  int32_t sendFailedCount;  // failed sends to this waiter; 0 at creation
  int32_t connectedSockFD;  // the waiter's TCP connection; 0: answers go by datagram to clientAddr
  int16_t waiterType;       // the request type that made the entry
  int16_t markForDelete;    // 1 once removeEntry1 marked it
  int16_t actionType;       // action type of a provider action waiter; 1 for every other waiter
  char clientName[256];     // the requester's client name as the transport named it; "" when not given
  DCwaitingListEntry* next;
  DCwaitingListEntry* prev;

  // Trace dump (0x10 lines); the address is shown dotted for IPC type 1.
  void printSelf(int ipcType) const;
};

class DCwaitingList {
 public:
  // `lastWaiter`, when given, is the hub's remembered data waiter: it is set
  // to null whenever the entry it names leaves the list.
  explicit DCwaitingList(DCwaitingListEntry** lastWaiter = nullptr);
  // Deletes every entry.
  ~DCwaitingList();

  DCwaitingList(const DCwaitingList&) = delete;
  DCwaitingList& operator=(const DCwaitingList&) = delete;

  // Adds a waiter as the last of the walk order (names are cut to their
  // field size; clientAddrLen is clamped to 0..256). No duplicate check.
  // 0 added, 1 allocation failed.
  int addEntry(const char* applName, const char* attrGroup, int16_t waiterType, const void* clientAddr,
               int32_t clientAddrLen, int32_t connectedSockFD, const char* sourceName, int16_t actionType,
               const char* clientName = nullptr);

  // With `first` set opens a walk and returns the head; otherwise the entry
  // after the one returned last; null after the last entry (or with no walk
  // open). Entries added during a walk are met at its end.
  DCwaitingListEntry* nextEntry(bool first);
  // Closes the walk, then deletes every marked entry. No-op without a walk.
  void endWalk();

  // Marks an entry for deletion at endWalk: 0, or 1 when it is not on the list.
  int16_t removeEntry1(DCwaitingListEntry* entry);
  // Deletes at once the first entry (walk order) of that type and both
  // names: 0, or 1 when there is none.
  int16_t removeEntry2(int16_t waiterType, const char* applName, const char* attrGroup);
  // Deletes at once the first entry (walk order) of that type that the
  // requester itself made: on a connection (connectedSockFD > 0) the same
  // connection and client name; by datagram the same address bytes. Another
  // client's entries are never touched. 0, or 1 when the requester has none.
  int16_t removeOwnEntry(int16_t waiterType, const char* clientName, int32_t connectedSockFD,
                         const void* clientAddr, int32_t clientAddrLen);
  // Deletes every entry of a closed connection (connectedSockFD > 0).
  void cleanupEntries(int32_t connectedSockFD);
  // Makes `entry` the head (the former head comes second, the rest keep
  // their order) and counts the move; after every 101 moves the threshold
  // grows by 20.
  void setHeadOfList(DCwaitingListEntry* entry);

  // Trace dump of every entry (0x10 lines).
  void printList(int ipcType) const;

  DCwaitingListEntry* getHead() const { return _head; }
  int32_t getNoOfElements() const { return _noOfElements; }
  // Walk position beyond which a found data waiter is moved to the head.
  int16_t getSetHeadOfListThreshold() const { return _setHeadOfListThreshold; }
  bool isOnList(const DCwaitingListEntry* entry) const;

 private:
  // Unlinks and frees one entry; an open walk restarts from the head.
  void deleteEntry(DCwaitingListEntry* entry);

  DCwaitingListEntry* _head = nullptr;
  // Written on the dispatcher thread, read from any (tests, traces).
  std::atomic<int32_t> _noOfElements{0};
  // Walk state: open flag and the entry returned last (null: the next step
  // returns the head again after a deletion).
  bool _walkOpen = false;
  DCwaitingListEntry* _cursor = nullptr;
  int16_t _moveCounter = 0;
  int16_t _setHeadOfListThreshold = 20;
  DCwaitingListEntry** _lastWaiter;
};
