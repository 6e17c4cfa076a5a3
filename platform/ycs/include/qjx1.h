// Text-keyed trees of the basic services.
//
// A tree keeps one value per key, ordered by the caller's compare function
// (strcmp-like). It copies the keys; the values stay the caller's until they
// are deleted from the tree, when the tree's delete call-back (if any) is
// run on them. Not locked: callers serialise access.
#pragma once

#include <string>

struct QJX1_TreeRecord;
typedef QJX1_TreeRecord* QJX1_Tree;

typedef int (*QJX1_CompareFn)(const char* a, const char* b);
typedef void (*QJX1_DeleteFn)(void* value);

enum {
  QJX1_OK = 0,
  QJX1_NOT_FOUND = 1,
  QJX1_DUPLICATE = 2,   // insert of a key already in the tree
  QJX1_NO_MEMORY = 3,
  QJX1_BAD_ARGUMENT = 4,
};

// Position of an in-order walk. A walk survives deletions: it continues
// after the last key it returned.
struct QJX1_Cursor {
  bool started = false;
  std::string key;
};

// Makes an empty tree in *tree. `compare` must not be null; `onDelete` may be.
int QJX1_Create(QJX1_Tree* tree, QJX1_CompareFn compare, QJX1_DeleteFn onDelete);
// Deletes every value (running the call-back) and the tree.
void QJX1_Destroy(QJX1_Tree tree);

int QJX1_Insert(QJX1_Tree tree, const char* key, void* value);
// The value stored under `key`, or null.
void* QJX1_Find(QJX1_Tree tree, const char* key);
// Removes `key` and runs the delete call-back on its value.
int QJX1_Delete(QJX1_Tree tree, const char* key);
int QJX1_Count(QJX1_Tree tree);

// In key order: the first value, then each next one; null at the end. The
// key of the value returned is cursor->key.
void* QJX1_First(QJX1_Tree tree, QJX1_Cursor* cursor);
void* QJX1_Next(QJX1_Tree tree, QJX1_Cursor* cursor);
