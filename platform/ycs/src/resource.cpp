// Resource handles: a map from numbers to objects and their use counts under
// one mutex.
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qwl1.h"

namespace {

// A handle's entry: uses counts the creator's use plus each QWL1_Use not yet dropped, and the
// object is deleted once the entry is retired and uses reaches zero.
struct Resource {
  void* object;
  uint32_t classId;
  uint32_t owner;
  int uses;
  bool retired;
};

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::string, QWL1_DeleteFn>> classes;  // id = index + 1
  std::unordered_map<uint32_t, Resource> handles;
  uint32_t next = 1;
};

// Never destroyed: worker threads may still drop uses while the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The delete function of a class. REQUIRES: mutex held.
QWL1_DeleteFn deleterOf(Registry& r, uint32_t classId) {
  return classId >= 1 && classId <= r.classes.size() ? r.classes[classId - 1].second : nullptr;
}

}  // namespace

// Registering a name again replaces its delete function and returns the same id; because the
// deleter is looked up only when an object is deleted, live handles of that class get the new one.
int QWL1_RegisterClass(const char* name, QWL1_DeleteFn deleteFn, uint32_t* classId) {
  if (name == nullptr || deleteFn == nullptr || classId == nullptr) return QWL1_BAD_CLASS;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  for (size_t i = 0; i < r.classes.size(); ++i) {
    if (r.classes[i].first == name) {
      r.classes[i].second = deleteFn;
      *classId = static_cast<uint32_t>(i + 1);
      return QWL1_OK;
    }
  }
  r.classes.emplace_back(name, deleteFn);
  *classId = static_cast<uint32_t>(r.classes.size());
  return QWL1_OK;
}

int QWL1_Create(uint32_t classId, void* object, uint32_t owner, uint32_t* handle) {
  if (object == nullptr || handle == nullptr) return QWL1_BAD_CLASS;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  if (deleterOf(r, classId) == nullptr) return QWL1_BAD_CLASS;
  // Skip 0 and numbers still live after a wrap.
  while (r.next == 0 || r.handles.count(r.next) != 0) ++r.next;
  *handle = r.next++;
  // The entry starts with one use held by the creator, so until the creator drops it a destroy
  // only retires the handle.
  r.handles[*handle] = Resource{object, classId, owner, 1, false};
  return QWL1_OK;
}

void* QWL1_Use(uint32_t handle) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto it = r.handles.find(handle);
  // A retired handle gives no new uses, though uses already taken stay valid.
  if (it == r.handles.end() || it->second.retired) return nullptr;
  ++it->second.uses;
  return it->second.object;
}

int QWL1_Drop(uint32_t handle) {
  Registry& r = registry();
  QWL1_DeleteFn deleteFn = nullptr;
  void* object = nullptr;
  {
    std::lock_guard<std::mutex> hold(r.mutex);
    auto it = r.handles.find(handle);
    if (it == r.handles.end()) return QWL1_BAD_HANDLE;
    if (it->second.uses <= 0) return QWL1_NO_USE;
    if (--it->second.uses == 0 && it->second.retired) {
      deleteFn = deleterOf(r, it->second.classId);
      object = it->second.object;
      r.handles.erase(it);
    }
  }
  // The delete function is called after the lock is released, so it may call these functions
  // itself. Example: create (1 use), use (2), destroy (retired), drop (1), then drop (0) deletes
  // the object here.
  if (deleteFn != nullptr) deleteFn(object);
  return QWL1_OK;
}

int QWL1_Destroy(uint32_t handle) {
  Registry& r = registry();
  QWL1_DeleteFn deleteFn = nullptr;
  void* object = nullptr;
  {
    std::lock_guard<std::mutex> hold(r.mutex);
    auto it = r.handles.find(handle);
    // A second destroy of the same handle fails, so retirement cannot be applied twice.
    if (it == r.handles.end() || it->second.retired) return QWL1_BAD_HANDLE;
    it->second.retired = true;
    if (it->second.uses == 0) {
      deleteFn = deleterOf(r, it->second.classId);
      object = it->second.object;
      r.handles.erase(it);
    }
  }
  if (deleteFn != nullptr) deleteFn(object);
  return QWL1_OK;
}

uint32_t QWL1_Owner(uint32_t handle) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto it = r.handles.find(handle);
  return it == r.handles.end() ? 0 : it->second.owner;
}

int QWL1_TestUseCount(uint32_t handle) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto it = r.handles.find(handle);
  return it == r.handles.end() ? -1 : it->second.uses;
}

void QWL1_TestSetNextHandle(uint32_t next) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  // Lets a test start numbering near the top, for example at 0xffffffff, so the number after it
  // wraps to 0 and creation skips it.
  r.next = next;
}
