// One hub that the web service serves: its names, the SQL path to it, the
// shared SQL path handle, its user access lists and the anchors of its cache.
//
// Lock: `lock` guards serverPath, validate, pathState and pathHandle (the SQL
// access takes it around login). The user lists have no lock: they are set
// before the hub serves requests.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <mutex>

#include "WebLinkedList.h"
#include "qkv1.h"
#include "yhb.h"

class DS_SQLSelect;
class Node;

// Base of the cache objects that hang from a hub (situations, templates,
// nodes): the hub deletes them through it.
class WSQL_CacheObject {
 public:
  virtual ~WSQL_CacheObject() = default;
};

// Access classes of verifyUser.
enum : int { WSQL_USER_QUERY = 1, WSQL_USER_UPDATE = 2, WSQL_USER_NONE = 3 };
// hubFlags: the hub's version is compatible.
enum : uint32_t { WSQL_HUB_COMPATIBLE = 0x10 };
// The length of a user id, password or client address (no terminator at 16).
enum : int { WSQL_LOGON_FIELD = 16 };

class WSQL_Hub {
 public:
  // Copies the texts; `name` becomes "%s[%s]" with a port, `serviceName` is
  // kept in lower case. Any text may be null (kept as empty).
  WSQL_Hub(const char* name, const char* serviceName, const char* alias, const char* port);
  // Deletes the node-status query, releases the shared path, deletes the
  // cache objects, the user lists and their texts.
  virtual ~WSQL_Hub();
  WSQL_Hub(const WSQL_Hub&) = delete;
  WSQL_Hub& operator=(const WSQL_Hub&) = delete;

  const char* getName() const { return name; }
  const char* getAlias() const { return alias; }
  const char* getServiceName() const { return serviceName; }
  // REQUIRES: `lock` for a stable answer while requests run.
  const char* getServerPath() const { return serverPath; }
  const char* getHubNode() const { return hubNode; }
  int getValidate() const { return validate; }
  void setValidate(int mode) { validate = mode; }
  bool isCompatible() const { return (hubFlags & WSQL_HUB_COMPATIBLE) != 0; }
  void setCompatible(bool on) { hubFlags = on ? hubFlags | WSQL_HUB_COMPATIBLE : hubFlags & ~WSQL_HUB_COMPATIBLE; }
  QKV1_Lock* getLock() { return &lock; }
  int getPathState() const { return pathState; }
  void setPathState(int s) { pathState = s; }
  YHB_Handle* getPathHandle() { return &pathHandle; }
  pthread_t* threadSlot() { return &thread; }
  void** entitySlot() { return &entity; }
  DS_SQLSelect** nodeStatusQuerySlot() { return &nodeStatusQuery; }
  websvc::LinkedList** situationsSlot() { return &situations; }
  websvc::LinkedList** templatesSlot() { return &templates; }
  websvc::LinkedList** nodesSlot() { return &nodes; }
  // The hub takes the lists and their texts (malloc'ed, freed with free).
  void setQueryUsers(websvc::LinkedList* users);
  void setUpdateUsers(websvc::LinkedList* users);

  // Sets hubNode and serverPath: the in-process path when the service is
  // hosted and `nodeName` is the host's local hub, else the NCS path to
  // `socketAddress`. Returns the length of the path text.
  // REQUIRES: `lock` while requests may run.
  int setServerPath(const char* socketAddress, const char* nodeName);
  // WSQL_USER_QUERY, WSQL_USER_UPDATE or WSQL_USER_NONE for a user id of at
  // most 16 characters (not terminated at 16), or none.
  int verifyUser(const char* user) const;
  // For 149 < status < 200: drops the shared path and forgets the server
  // path, so that the next login looks the hub up again. Always 0.
  // Takes `lock`: the caller must not hold it.
  int setGlobalPathStatus(int status);

  // The hub cache (WSQL_HubCache.cpp). Every operation takes `cacheMutex`
  // (recursive: the operations call each other); a thread never holds two
  // hubs' cache mutexes.
  websvc::LinkedList* getCachedTempsForSit(const char* situationName);
  websvc::LinkedList* getTempsForSit(const char* situationName);
  websvc::LinkedList* getMOsForTemps(websvc::LinkedList* templateList);
  uint16_t getMOsForTemp(class SitTemplate* temp);
  Node* lookupCachedNode(const char* nodeName);
  Node* lookupNode(const char* nodeName);
  int refreshCachedNodeStatus(const char* listName);
  std::recursive_mutex& getCacheMutex() { return cacheMutex; }

 private:
  void releasePath();  // REQUIRES: lock

  char* name = nullptr;
  char* serviceName = nullptr;
  char* alias = nullptr;
  void* entity = nullptr;
  pthread_t thread{};
  char* serverPath = nullptr;
  char* hubNode = nullptr;
  int validate = 0;
  uint32_t hubFlags = 0;
  int pathState = 0;
  YHB_Handle pathHandle;
  QKV1_Lock lock;
  DS_SQLSelect* nodeStatusQuery = nullptr;
  websvc::LinkedList* situations = nullptr;
  websvc::LinkedList* templates = nullptr;
  websvc::LinkedList* nodes = nullptr;
  websvc::LinkedList* queryUsers = nullptr;
  websvc::LinkedList* updateUsers = nullptr;
  std::recursive_mutex cacheMutex;
};
