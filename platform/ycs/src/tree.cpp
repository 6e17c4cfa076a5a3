// QJX1_* text-keyed trees on std::map.
#include <map>
#include <new>
#include <string>

#include "qjx1.h"

namespace {

// Adapts the C comparison, whose result is below, at or above zero, to the strict less-than that
// std::map needs. Two keys that compare returns 0 for count as one key, so inserting the second
// one reports QJX1_DUPLICATE.
struct KeyOrder {
  QJX1_CompareFn compare;
  bool operator()(const std::string& a, const std::string& b) const {
    return compare(a.c_str(), b.c_str()) < 0;
  }
};

}  // namespace

// The tree keeps its own copies of the keys as std::string. It does not own the values: it only
// hands each one to onDelete when the value leaves the tree.
struct QJX1_TreeRecord {
  QJX1_TreeRecord(QJX1_CompareFn compare, QJX1_DeleteFn onDelete)
      : entries(KeyOrder{compare}), onDelete(onDelete) {}
  std::map<std::string, void*, KeyOrder> entries;
  QJX1_DeleteFn onDelete;
};

// compare is required. onDelete may be null, and then removed values are left to the caller. When
// allocation fails, *tree is set to null and QJX1_NO_MEMORY is returned.
int QJX1_Create(QJX1_Tree* tree, QJX1_CompareFn compare, QJX1_DeleteFn onDelete) {
  if (tree == nullptr || compare == nullptr) return QJX1_BAD_ARGUMENT;
  *tree = new (std::nothrow) QJX1_TreeRecord(compare, onDelete);
  return *tree != nullptr ? QJX1_OK : QJX1_NO_MEMORY;
}

void QJX1_Destroy(QJX1_Tree tree) {
  if (tree == nullptr) return;
  // Every value still in the tree goes to onDelete, in key order, before the map and its keys are
  // freed.
  if (tree->onDelete != nullptr)
    for (auto& entry : tree->entries) tree->onDelete(entry.second);
  delete tree;
}

int QJX1_Insert(QJX1_Tree tree, const char* key, void* value) {
  if (tree == nullptr || key == nullptr) return QJX1_BAD_ARGUMENT;
  try {
    // Copying the key into a std::string may throw bad_alloc, which is turned into an error code
    // here. An existing key keeps its old value.
    return tree->entries.emplace(key, value).second ? QJX1_OK : QJX1_DUPLICATE;
  } catch (const std::bad_alloc&) {
    return QJX1_NO_MEMORY;
  }
}

void* QJX1_Find(QJX1_Tree tree, const char* key) {
  if (tree == nullptr || key == nullptr) return nullptr;
  auto found = tree->entries.find(key);
  // A stored null value looks the same as a missing key.
  return found != tree->entries.end() ? found->second : nullptr;
}

int QJX1_Delete(QJX1_Tree tree, const char* key) {
  if (tree == nullptr || key == nullptr) return QJX1_BAD_ARGUMENT;
  auto found = tree->entries.find(key);
  if (found == tree->entries.end()) return QJX1_NOT_FOUND;
  void* value = found->second;
  tree->entries.erase(found);
  // The call-back runs after the entry is gone, so it may look at the tree.
  if (tree->onDelete != nullptr) tree->onDelete(value);
  return QJX1_OK;
}

int QJX1_Count(QJX1_Tree tree) {
  return tree != nullptr ? static_cast<int>(tree->entries.size()) : 0;
}

// The cursor keeps a copy of the last key rather than an iterator, so entries may be inserted or
// deleted between calls. With keys "a" and "c": after "a" is returned, deleting "a" and inserting
// "b" makes the next call return "b".
void* QJX1_First(QJX1_Tree tree, QJX1_Cursor* cursor) {
  if (tree == nullptr || cursor == nullptr) return nullptr;
  cursor->started = false;
  cursor->key.clear();
  return QJX1_Next(tree, cursor);
}

void* QJX1_Next(QJX1_Tree tree, QJX1_Cursor* cursor) {
  if (tree == nullptr || cursor == nullptr) return nullptr;
  // upper_bound resumes at the first key ordered after the last one returned, even if that key has
  // since been deleted.
  auto at = cursor->started ? tree->entries.upper_bound(cursor->key) : tree->entries.begin();
  if (at == tree->entries.end()) return nullptr;
  cursor->started = true;
  cursor->key = at->first;
  return at->second;
}
