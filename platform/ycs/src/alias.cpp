// Aliases: a map from rising numbers to live objects under one mutex.
#include <mutex>
#include <unordered_map>

#include "qpk1.h"

namespace {

std::mutex& aliasMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<uint32_t, void*>& aliases() {
  static std::unordered_map<uint32_t, void*> map;
  return map;
}
// Positive int range, so that the number prints the same with %d and %u.
constexpr uint32_t kLastAlias = 0x7fffffff;
uint32_t nextAlias = 1;

}  // namespace

uint32_t QPK1_ReserveAlias(void* object) {
  std::lock_guard<std::mutex> hold(aliasMutex());
  auto& map = aliases();
  // Skip numbers still live after a wrap.
  while (map.count(nextAlias) != 0) nextAlias = nextAlias == kLastAlias ? 1 : nextAlias + 1;
  uint32_t alias = nextAlias;
  nextAlias = nextAlias == kLastAlias ? 1 : nextAlias + 1;
  map[alias] = object;
  return alias;
}

void* QPK1_ConvertAlias(uint32_t alias) {
  std::lock_guard<std::mutex> hold(aliasMutex());
  auto& map = aliases();
  auto it = map.find(alias);
  return it == map.end() ? nullptr : it->second;
}

void QPK1_ReleaseAlias(uint32_t alias) {
  std::lock_guard<std::mutex> hold(aliasMutex());
  aliases().erase(alias);
}
