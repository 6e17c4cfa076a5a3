/*
 * Keeps the process-wide registry of table managers and each manager's list of open requests.
 * QyogxList holds raw request pointers under its own mutex. A live QyogxListIter pins the list, so
 * Remove only blanks entries, and the last iterator to end compacts them. Registration, lookup and
 * manager destruction all go through Framework::get() and its mutex, which guards the managers,
 * owned and requests collections. RemoteManager is a single lazily built object whose GetManager
 * and Drop calls only move a reference count.
 */
#include "table_manager.h"

#include <algorithm>
#include <cstring>

#include "framework.h"
#include "qtr1.h"
#include "qyogx.h"

QTR1_UNIT("ygw", "06.10");

using ygw::Framework;

void QyogxList::Add(qyogx* request) {
  std::lock_guard<std::mutex> g(_mu);
  // Null pointers are ignored, so a nullptr in _items always marks an entry removed during
  // iteration.
  if (request) _items.push_back(request);
}

void QyogxList::Remove(qyogx* request) {
  std::lock_guard<std::mutex> g(_mu);
  auto it = std::find(_items.begin(), _items.end(), request);
  if (it == _items.end()) return;
  // Blanking instead of erasing keeps indices steady for live iterators; an erase would shift
  // later entries under an iterator's _position and make it skip one.
  if (_iterators > 0)
    *it = nullptr;  // unlinked by the last iterator
  else
    _items.erase(it);
}

size_t QyogxList::Count() const {
  std::lock_guard<std::mutex> g(_mu);
  // Counts only live entries, so a request removed mid-iteration is already excluded while its
  // blank slot remains.
  return static_cast<size_t>(std::count_if(_items.begin(), _items.end(),
                                           [](qyogx* q) { return q != nullptr; }));
}

// A null list gives an iterator whose Next returns nullptr at once and whose destructor does
// nothing.
QyogxListIter::QyogxListIter(QyogxList* list) : _list(list) {
  if (!_list) return;
  std::lock_guard<std::mutex> g(_list->_mu);
  _list->_iterators++;
}

QyogxListIter::QyogxListIter(TableManager* manager)
    : QyogxListIter(manager ? manager->RequestList() : nullptr) {}

QyogxListIter::~QyogxListIter() {
  if (!_list) return;
  std::lock_guard<std::mutex> g(_list->_mu);
  // Compaction waits for the count to reach zero; with two iterators open, the first to end leaves
  // the blanks for the second.
  if (--_list->_iterators == 0) {
    auto& items = _list->_items;
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
  }
}

qyogx* QyogxListIter::Next() {
  if (!_list) return nullptr;
  // The lock is taken per call, not for the iterator's life, so Add and Remove may run between
  // calls; entries appended meanwhile are reached because the size is re-read each time.
  std::lock_guard<std::mutex> g(_list->_mu);
  while (_position < _list->_items.size()) {
    qyogx* q = _list->_items[_position++];
    if (q) return q;
  }
  return nullptr;
}

// Null names become empty strings, so _appl and _table are always valid for c_str and comparison.
TableManager::TableManager(const char* applName, const char* tableName)
    : _appl(applName ? applName : ""), _table(tableName ? tableName : "") {}

TableManager::~TableManager() {
  QTR1_FUNCTION("TableManager::~TableManager");
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.managers.erase(std::remove(fw.managers.begin(), fw.managers.end(), this), fw.managers.end());
  fw.owned.erase(std::remove(fw.owned.begin(), fw.owned.end(), this), fw.owned.end());
  // Requests still tied to this manager outlive it; their manager pointer is cleared so later code
  // can see the manager is gone.
  for (auto& kv : fw.requests) {
    if (kv.second->manager == this) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: manager %s.%s deleted with request %lu open",
                    _appl.c_str(), _table.c_str(), kv.first);
      kv.second->manager = nullptr;
    }
  }
  QTR1_RETURN_VOID();
}

unsigned long TableManager::Shutdown() {
  std::lock_guard<std::recursive_mutex> g(_lock);
  // Only sets the flag; the return value is always 0.
  _shutdown = true;
  return 0;
}

// The base manager creates no requests.
qyogx* TableManager::CreateRequest(RequestDetail*, ContextInfo*) { return nullptr; }

unsigned long TableManager::RegisterWithManager(TableManager* manager) {
  QTR1_FUNCTION("TableManager::RegisterWithManager");
  if (!manager) QTR1_RETURN(OGX_ERR_BAD_ARGUMENT);
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // Entered in owned before the duplicate checks, so a manager refused for a duplicate name is
  // still in owned.
  if (std::find(fw.owned.begin(), fw.owned.end(), manager) == fw.owned.end())
    fw.owned.push_back(manager);
  // Registering the same pointer twice succeeds without adding a second entry.
  if (std::find(fw.managers.begin(), fw.managers.end(), manager) != fw.managers.end())
    QTR1_RETURN(0UL);
  for (TableManager* m : fw.managers) {
    // Names are compared case-sensitively; two different managers with equal application and table
    // names cannot both be registered.
    if (manager->_appl == m->_appl && manager->_table == m->_table) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: table %s.%s is already registered",
                    manager->_appl.c_str(), manager->_table.c_str());
      QTR1_RETURN(OGX_ERR_DUPLICATE_TABLE);
    }
  }
  fw.managers.push_back(manager);
  QTR1_TRACE_IF(QTR1_FLOW, "Registered table %s.%s", manager->_appl.c_str(),
                manager->_table.c_str());
  QTR1_RETURN(0UL);
}

// _lock is recursive, so a thread holding it through lock() may still call IsShutdown or Shutdown.
void TableManager::lock() { _lock.lock(); }
void TableManager::unlock() { _lock.unlock(); }
QyogxList* TableManager::RequestList() { return &_requests; }
const char* TableManager::ApplicationName() const { return _appl.c_str(); }
const char* TableManager::TableName() const { return _table.c_str(); }

bool TableManager::IsShutdown() const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  return _shutdown;
}

RemoteManager* RemoteManager::GetManager() {
  // Built on the first call by the function-local static; every call hands back the same object
  // and adds one reference.
  static RemoteManager* registry = new RemoteManager();
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  registry->_references++;
  return registry;
}

unsigned long RemoteManager::RegisterClass(TableManager* manager) {
  return TableManager::RegisterWithManager(manager);
}

TableManager* RemoteManager::FindTableManager(const char* applName, const char* tableName) {
  // Null names match nothing; otherwise the first registered manager with exactly equal names is
  // returned.
  if (!applName || !tableName) return nullptr;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  for (TableManager* m : fw.managers)
    if (strcmp(m->ApplicationName(), applName) == 0 && strcmp(m->TableName(), tableName) == 0)
      return m;
  return nullptr;
}

void RemoteManager::Drop() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // The count stops at zero; Drop never deletes the object.
  if (_references > 0) _references--;
}
