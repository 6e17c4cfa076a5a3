// Product-specification store: built-in defaults, overridden by the file
// named by YQZ0_PRODUCT_SPEC.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qkv1.h"
#include "qtr1.h"
#include "yqz0.h"

QTR1_UNIT("yqz0", "06.10");

namespace {

// Process-wide table of product items guarded by lock; items maps an item number to a text owned
// by texts.
struct Store {
  std::mutex lock;
  bool loaded = false;
  std::map<int, const std::string*> items;
  // Every text ever handed out stays alive: callers keep the pointers.
  std::vector<std::unique_ptr<std::string>> texts;

  // A null text removes the item; otherwise a new string is kept and the item points at it, so
  // replacing an item leaves earlier pointers valid.
  void set(int item, const char* text) {
    if (!text) {
      items.erase(item);
      return;
    }
    texts.push_back(std::make_unique<std::string>(text));
    items[item] = texts.back().get();
  }
};

// Function-local static, so the store is built on first use.
Store& store() {
  static Store s;
  return s;
}

// What a fresh machine needs for the agent to start: product identity,
// affinities and the table list file.
void loadDefaults(Store& s) {
  // Only the item map is cleared; texts from earlier loads stay alive for callers that still hold
  // them.
  s.items.clear();
  s.set(YQZ2_PRODUCT_CODE, "QZ");
  s.set(2, "QZ");
  s.set(YQZ2_PRODUCT_NAME, "Virivoru Agent");
  s.set(4, "000000000000000000000000000000000000000Q000");
  s.set(YQZ2_SUBNODE_AFF_NAME, "QZ_SUBNODE");
  s.set(YQZ2_SUBNODE_AFF_STRING, "0000000000000000000000000000000Q");
  s.set(YQZ2_YQZATBLS_FILENAME, "YQZATBLS");
}

// Applies the file's lines. False (with the error traced) when the file
// cannot be read or a line is not "item=text".
bool loadFile(Store& s, const char* path) {
  QTR1_FUNCTION("loadProductSpecFile");
  FILE* f = fopen(path, "r");
  if (!f) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to open product specification file <%s>, errno=%d",
                  path, errno);
    QTR1_RETURN(false);
  }
  char line[4096];
  int lineNo = 0;
  bool ok = true;
  while (fgets(line, sizeof line, f)) {
    ++lineNo;
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '#') continue;
    char* endNum = nullptr;
    errno = 0;
    const long item = strtol(p, &endNum, 10);
    // The number must be 0 to 9999 and followed directly by '=': "21=2000" sets item 21, while "21
    // =2000" fails.
    if (endNum == p || errno != 0 || item < 0 || item > 9999 || *endNum != '=') {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: product specification file <%s> line %d is not item=text",
                    path, lineNo);
      ok = false;
      // Lines already applied stay in effect, and the rest of the file is not read.
      break;
    }
    const char* text = endNum + 1;
    // An empty text, as in "3=", removes the item.
    s.set(static_cast<int>(item), *text ? text : nullptr);
  }
  fclose(f);
  QTR1_RETURN(ok);
}

bool loadAll(Store& s, const char* instance) {
  loadDefaults(s);
  // Set before the file is read, so a failing file still counts as loaded and later queries do not
  // retry it.
  s.loaded = true;
  const char* path = QKV1_GetEnv("YQZ0_PRODUCT_SPEC");
  // Set before the file is applied, so the file can override the instance name.
  if (instance && *instance) s.set(YQZ2_INSTANCE_NAME, instance);
  if (path && *path) return loadFile(s, path);
  return true;
}

}  // namespace

// Always reloads defaults, instance name and file, even when already loaded; returns 0 when the
// file cannot be read or is malformed.
int YQZ0_InitializeProductSpec(const char* instance, int) {
  Store& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  return loadAll(s, instance) ? 1 : 0;
}

// On first use, loads without an instance name. The returned pointer stays valid across later
// updates, loads and resets, since texts are never freed.
const char* YQZ0_QueryProductSpec(int item) {
  Store& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.loaded) loadAll(s, nullptr);
  auto it = s.items.find(item);
  return it == s.items.end() ? nullptr : it->second->c_str();
}

int YQZ0_UpdateProductSpec(int item, const char* text) {
  if (item < 0) return 0;
  Store& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.loaded) loadAll(s, nullptr);
  s.set(item, text);
  return 1;
}

void YQZ0_ResetProductSpec() {
  Store& s = store();
  std::lock_guard<std::mutex> hold(s.lock);
  // Texts are kept; the next query or update reloads the defaults and the file.
  s.items.clear();
  s.loaded = false;
}
