/*
 * Keeps the names, SQL server path, shared path handle and user access lists of one hub. The
 * constructor copies the name texts and lower-cases the service name. setServerPath then builds
 * either the in-process path (the service is hosted and the node is the host's local hub) or an
 * NCS socket path. setGlobalPathStatus later drops the shared handle and the path under `lock`, so
 * the next login must call setServerPath again. The destructor releases everything while holding
 * `lock`, then destroys it.
 */
#include "WSQL_Hub.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DS_SQLRequest.h"
#include "WSQL_Host.h"
#include "qtr1.h"
#include "yhb_host.h"

QTR1_UNIT("websvc", "07.162");

namespace {

// A null text becomes an empty heap copy, so every name member can be released with free() alike.
char* copyText(const char* text) { return strdup(text ? text : ""); }

// Deletes every payload of a cache list and the list.
void deleteCacheList(websvc::LinkedList** list) {
  if (!*list) return;
  while (void* object = (*list)->RemoveFirst()) delete static_cast<WSQL_CacheObject*>(object);
  delete *list;
  *list = nullptr;
}

// Frees every text of a user list and the list.
void deleteUserList(websvc::LinkedList** list) {
  if (!*list) return;
  while (void* text = (*list)->RemoveFirst()) free(text);
  delete *list;
  *list = nullptr;
}

// True when `user` (at most 16 characters) is one of the list's names.
bool onList(websvc::LinkedList* list, const char* user, size_t length) {
  if (!list) return false;
  websvc::LinkedListIter it(list);
  while (const char* listed = static_cast<const char*>(it.Next())) {
    // Comparing lengths first stops a prefix from matching: "ADMIN" does not match a listed
    // "ADMINX". memcmp with `length` also serves user ids that are not terminated at 16
    // characters.
    if (std::strlen(listed) == length && std::memcmp(listed, user, length) == 0) return true;
  }
  return false;
}

// Little-endian: the bytes 0x05 0x00 read as 5.
uint16_t word16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

WSQL_Hub::WSQL_Hub(const char* hubName, const char* service, const char* aliasName, const char* port) {
  if (port) {
    // The 3 extra bytes hold "[", "]" and the terminator: "HUB" and "1918" need 3+4+3 = 10 bytes
    // for "HUB[1918]".
    size_t n = std::strlen(hubName ? hubName : "") + std::strlen(port) + 3;
    name = static_cast<char*>(malloc(n));
    std::snprintf(name, n, "%s[%s]", hubName ? hubName : "", port);
  } else {
    name = copyText(hubName);
  }
  serviceName = copyText(service);
  // Lower-cased in place: "WebSvc" becomes "websvc".
  for (char* c = serviceName; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  alias = copyText(aliasName);
  QKV1_InitializeLock(&lock);
}

WSQL_Hub::~WSQL_Hub() {
  QKV1_GetLock(&lock);
  delete nodeStatusQuery;
  nodeStatusQuery = nullptr;
  releasePath();
  free(name);
  free(serviceName);
  free(alias);
  free(serverPath);
  free(hubNode);
  deleteCacheList(&situations);
  deleteCacheList(&templates);
  deleteCacheList(&nodes);
  deleteUserList(&queryUsers);
  deleteUserList(&updateUsers);
  QKV1_ReleaseLock(&lock);
  QKV1_DestroyLock(&lock);
}

void WSQL_Hub::setQueryUsers(websvc::LinkedList* users) {
  // Passing the list already held keeps it instead of freeing it and then storing a dangling
  // pointer.
  if (users != queryUsers) deleteUserList(&queryUsers);
  queryUsers = users;
}

void WSQL_Hub::setUpdateUsers(websvc::LinkedList* users) {
  if (users != updateUsers) deleteUserList(&updateUsers);
  updateUsers = users;
}

void WSQL_Hub::releasePath() {
  if (!pathHandle.object) return;
  // The library releases the handle only while its check value still equals
  // the recorded one; a stale handle is left alone (status 2).
  (void)SQL1_DropPath(&pathHandle);
  // Resetting to a default handle clears `object`, so a second call returns at once.
  pathHandle = YHB_Handle();
}

int WSQL_Hub::setServerPath(const char* socketAddress, const char* nodeName) {
  QTR1_FUNCTION("setServerPath");
  // Both texts are replaced; serverPath stays null until one of the branches below builds the new
  // path.
  free(hubNode);
  hubNode = copyText(nodeName);
  free(serverPath);
  serverPath = nullptr;
  const unsigned char* host = WSQL_GetHostContext();
  size_t nodeLength = std::strlen(hubNode);
  // The host context stores the local hub name as a 16-bit length plus bytes, so the node matches
  // only when both length and bytes are equal.
  if (host && word16(host + YHB_HOST_LOCAL_HUB_LENGTH) == nodeLength &&
      std::memcmp(host + YHB_HOST_LOCAL_HUB, hubNode, nodeLength) == 0) {
    serverPath = copyText("QY/DS:{SERVER=SRVR01 USER=YSZ}");
    validate = WSQL_HostValidates() ? 3 : 1;
    uint32_t flags;
    std::memcpy(&flags, host + YHB_HOST_FLAGS, sizeof(flags));
    // Both bits of the 0x110 mask must be set; this only turns the compatible flag on and never
    // clears it.
    if ((flags & 0x110) == 0x110) setCompatible(true);
  } else {
    const char* address = socketAddress ? socketAddress : "";
    static const char kFormat[] = "NCS:{SOCKET=%s} QY/DS:{SERVER=SRVR01 USER=YSZ TERMPATH=INVOWNER OWNER=YSZ}";
    // sizeof(kFormat) counts the "%s" and the terminator, so the buffer has at least one spare
    // byte once the address replaces "%s".
    size_t n = std::strlen(address) + sizeof(kFormat);
    serverPath = static_cast<char*>(malloc(n));
    std::snprintf(serverPath, n, kFormat, address);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Path to ZHX %s(%s) set to %s", name, hubNode, serverPath);
  QTR1_RETURN(static_cast<int>(std::strlen(serverPath)));
}

int WSQL_Hub::verifyUser(const char* user) const {
  // A hub with neither list grants update access to everyone, even a null user.
  if (!updateUsers && !queryUsers) return WSQL_USER_UPDATE;
  if (!user) return WSQL_USER_NONE;
  size_t length = strnlen(user, WSQL_LOGON_FIELD);
  // The update list is checked first, so a user on both lists gets WSQL_USER_UPDATE.
  if (onList(updateUsers, user, length)) return WSQL_USER_UPDATE;
  if (onList(queryUsers, user, length)) return WSQL_USER_QUERY;
  return WSQL_USER_NONE;
}

int WSQL_Hub::setGlobalPathStatus(int status) {
  QTR1_FUNCTION("setGlobalPathStatus");
  // Only 150 through 199 act: 150 drops the path, 200 returns at once.
  if (status <= 149 || status >= 200) QTR1_RETURN(0);
  QKV1_GetLock(&lock);
  const char* path = serverPath ? serverPath : "";
  const char* node = hubNode ? hubNode : "";
  if (pathHandle.object) {
    if (nodeStatusQuery) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Dropping Global Node Status Request to ZHX %s(%s) set to %s", name, node, path);
      delete nodeStatusQuery;
      nodeStatusQuery = nullptr;
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "Dropping Global Path to ZHX %s(%s) set to %s", name, node, path);
    releasePath();
    // pathState and validate are reset only when a handle existed, but the server path is freed in
    // both cases.
    pathState = 0;
    validate = 0;
  }
  free(serverPath);
  serverPath = nullptr;
  QKV1_ReleaseLock(&lock);
  QTR1_RETURN(0);
}
