// Table managers: one per table of one application. The framework owns a
// registered manager and keeps it until the process ends, so producers may
// still reach it after the framework's main loop has returned.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "ogx_types.h"

// A manager's open requests. The framework adds a request after its object
// is fully constructed and removes it before destroying it, both under the
// manager's lock(), so a walk under that lock meets only live objects. A
// request removed while an iterator walks the list is only marked and
// skipped; the last iterator to end unlinks it. The list guards its own
// links, so an iterator may end after the manager's lock is released.
class QyogxList {
 public:
  QyogxList() = default;
  QyogxList(const QyogxList&) = delete;
  QyogxList& operator=(const QyogxList&) = delete;

  // REQUIRES: the owning manager's lock.
  void Add(qyogx* request);
  void Remove(qyogx* request);
  size_t Count() const;

 private:
  friend class QyogxListIter;
  mutable std::mutex _mu;      // guards the two below
  std::vector<qyogx*> _items;  // null: removed while iterators were live
  int _iterators = 0;
};

// Walks a manager's open requests in the order they were opened.
// REQUIRES: the manager's lock() around the calls of Next.
class QyogxListIter {
 public:
  explicit QyogxListIter(QyogxList* list);
  explicit QyogxListIter(TableManager* manager);
  ~QyogxListIter();
  QyogxListIter(const QyogxListIter&) = delete;
  QyogxListIter& operator=(const QyogxListIter&) = delete;

  // The next open request, or null at the end (and after it).
  qyogx* Next();

 private:
  QyogxList* _list;
  size_t _position = 0;
};

class TableManager {
 public:
  TableManager(const char* applName, const char* tableName);
  // Unregisters the manager. Its requests must have been closed before.
  virtual ~TableManager();
  // Called by the framework when its main loop ends: the manager takes no
  // further requests. Returns 0.
  virtual unsigned long Shutdown();
  // The request factory: a new request object for (detail, context, this),
  // or null. The framework calls it on its own threads without any lock
  // held and deletes the object when the request closes.
  virtual qyogx* CreateRequest(RequestDetail* detail, ContextInfo* context);

  // Makes the table known to the framework, which takes ownership. 0, or
  // OGX_ERR_BAD_ARGUMENT for null, OGX_ERR_DUPLICATE_TABLE when a manager
  // of the same application and table is registered (the framework still
  // keeps the new one alive, unlisted).
  static unsigned long RegisterWithManager(TableManager* manager);

  // Guards the list of open requests. Recursive.
  void lock();
  void unlock();
  QyogxList* RequestList();

  const char* ApplicationName() const;
  const char* TableName() const;
  // True once Shutdown has run.
  bool IsShutdown() const;

  TableManager(const TableManager&) = delete;
  TableManager& operator=(const TableManager&) = delete;

 private:
  std::string _appl, _table;
  mutable std::recursive_mutex _lock;
  QyogxList _requests;
  bool _shutdown = false;
};

// The framework's registry of table managers, reached by reference.
class RemoteManager {
 public:
  // The registry with one more reference; release it with Drop(). Never
  // null in this framework.
  static RemoteManager* GetManager();
  // As TableManager::RegisterWithManager.
  static unsigned long RegisterClass(TableManager* manager);
  // The registered manager of that application and table (exact names), or
  // null.
  TableManager* FindTableManager(const char* applName, const char* tableName);
  void Drop();

 private:
  RemoteManager() = default;
  int _references = 0;
  friend struct RemoteManagerAccess;
};
