// The hub's application registry: applications (applSpaceEntry), each with
// its attribute groups per source (attrInfoList).
//
// Rings: a new member is linked in before the head, so a walk from the head
// meets members in the order of addition; when the head is removed the member
// added last becomes the head. Searches take the first match from the head.
//
// Used only on the hub's dispatcher thread; no locks. Texts returned from
// the result buffer stay valid until the next such look-up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "attrInfoList.h"

class DCHserver;

class applSpaceEntry {
 public:
  // Links itself in as the newest entry of the ring of `head` and creates
  // its first group; stays without groups when that fails.
  applSpaceEntry(applSpaceEntry* head, const char* applName, const char* attrGroup, const char* sourceName,
                 char attrType, int32_t TTL, const char* attrRegister, char clearValues, int connectedDP);
  // Deletes every group and unlinks itself.
  ~applSpaceEntry();

  applSpaceEntry(const applSpaceEntry&) = delete;
  applSpaceEntry& operator=(const applSpaceEntry&) = delete;

  // Adds a group; its handle, or 0 when the register text was refused.
  uint32_t allocateAttrInfoList(const char* attrGroup, const char* sourceName, char attrType, int32_t TTL,
                                const char* attrRegister, char clearValues, int connectedDP, char status);
  void freeAttrInfoList(attrInfoList* group);
  // With both names both must match; with one, that one decides; with
  // neither nothing matches.
  attrInfoList* searchAttrInfoList(const char* sourceName, const char* attrGroup) const;
  // 1 when any group is online.
  int checkForOnline() const;
  int setApplInfo(const char* text);
  int setAttrInfo(const char* text);
  int setApplHelp(const char* text);
  int getAttributeHelp(const char* attrGroup, std::string* text) const;
  void emptyList();
  void printSelf() const;
  void printList() const;

  const char* getApplName() const { return _applName.c_str(); }
  // Null until set.
  const char* getApplInfo() const { return _haveApplInfo ? _applInfo.c_str() : nullptr; }
  const char* getAttrInfo() const { return _haveAttrInfo ? _attrInfo.c_str() : nullptr; }
  const char* getApplHelp() const { return _haveApplHelp ? _applHelp.c_str() : nullptr; }
  uint32_t getFirstHandle() const { return _firstHandle; }
  short getNoOfElements() const { return _noOfElements; }
  short getPosition() const { return _position; }
  void setPosition(short position) { _position = position; }
  attrInfoList* getHead() const { return _head; }
  applSpaceEntry* getNext() const { return _next; }
  // The local user that registered the application; only it (or root)
  // changes it. False until the first registration has set it.
  bool getOwnerUser(uid_t* uid) const {
    if (_haveOwner) *uid = _owner;
    return _haveOwner;
  }
  void setOwnerUser(uid_t uid) {
    _owner = uid;
    _haveOwner = true;
  }

 private:
  friend class applSpaceList;
  attrInfoList* _head = nullptr;
  std::string _applName;
  std::string _applInfo, _attrInfo, _applHelp;
  bool _haveApplInfo = false, _haveAttrInfo = false, _haveApplHelp = false;
  uint32_t _firstHandle = 0;
  short _noOfElements = 0;
  short _position = 0;
  uid_t _owner = 0;
  bool _haveOwner = false;
  applSpaceEntry* _next;
  applSpaceEntry* _prev;
};

class applSpaceList {
 public:
  applSpaceList() = default;
  ~applSpaceList();

  applSpaceList(const applSpaceList&) = delete;
  applSpaceList& operator=(const applSpaceList&) = delete;

  // 0 group added; 1 group added to an application that existed while
  // `init` was 1; -1 failure.
  int allocApplicationSpace(const char* applName, const char* attrGroup, char attrType, int32_t TTL,
                            const char* attrRegister, short init, char clearValues, int connectedDP);
  // 0 removed; 3 a group of it is online; -1 no such application.
  int freeApplicationSpace(const char* applName);
  applSpaceEntry* searchApplSpaceNames(const char* applName) const;
  attrInfoList* searchAttrInfoList(const char* applName, const char* attrGroup, const char* sourceName) const;
  // 0, 4 no such application, 5 no such group with the application's name as source.
  int setSourceName(const char* applName, const char* attrGroup, const char* sourceName);
  // The entry with the first group of that name copied out (attrRegister as
  // a new text the caller deletes with delete[]; *attrRegister must be null).
  applSpaceEntry* searchApplNameAttrGroup(const char* applName, const char* attrGroup, char* attrType,
                                          int32_t* TTL, char** attrRegister, char* clearValues, int* connectedDP);
  uint32_t getHandle(const char* applName, const char* attrGroup, const char* sourceName) const;
  const char* getSourceName(uint32_t handle);
  int markOnline(uint32_t handle, int connectedDP);
  int markOffline(uint32_t handle);
  int numberOnline(const char* applName, const char* attrGroup) const;
  int setApplInfo(const char* applName, const char* applInfo, const char* attrInfo, const char* helpInfo);
  // With a name: that application's text; without: every application's
  // text joined in list order (null when any is missing or the list is empty).
  const char* getApplInfo(const char* applName);
  const char* getAttrInfo(const char* applName);
  const char* getApplHelp(const char* applName);
  int getAttributeHelp(const char* applName, const char* attrGroup, std::string* text) const;
  void emptyList();
  void printList() const;

  // Sends one provider status event per group that has been online (0x1015
  // while online, 0x1025 once offline) to a new status waiter. Answers 0.
  int sendCurrentStatus(DCHserver* hub, const void* clientAddr, int32_t clientAddrLen, int32_t connectedSockFD);
  // Takes every online group of a closed provider connection offline
  // through the hub's offline handler.
  void sendOffline(DCHserver* hub, int connectedDP);
  // Unregisters every application (but "QAGENT") that has a group of a
  // closed provider connection, through the hub's unregister handler.
  void deregisterDP(DCHserver* hub, int connectedDP);

  attrInfoList* findByHandle(uint32_t handle) const;
  const char* getApplName(uint32_t handle);
  const char* getAttrGroup(uint32_t handle);
  char getAttrType(uint32_t handle, const char* attrName) const;
  char getClearValues(uint32_t handle) const;
  // 0 when the handle is known (whether or not the attribute was), 2 when not.
  int setAttrValue(uint32_t handle, short controlField, const char* attrName, const char* value, int length);
  // 0, or -1 when the handle is not known.
  short resetValues(uint32_t handle);
  // The provider data record of the handle's group (see attrInfoList::getAttrValues); -1 for an unknown handle.
  int getData(char** buffer, int limit, uint32_t handle, bool withSource);

  applSpaceEntry* getHead() const { return _head; }
  short getNoOfElements() const { return _noOfElements; }

 private:
  const char* result(const std::string& text);

  applSpaceEntry* _head = nullptr;
  // Grows with its answer: joined texts of many applications can be long.
  std::string _result;
  const char* _lastText = nullptr;
  short _sourceCounter = 0;
  short _noOfElements = 0;
};
