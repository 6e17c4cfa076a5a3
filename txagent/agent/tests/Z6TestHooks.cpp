/*
 * Bodies of the test hooks. One process-wide HookProbe, keyed by each layout's table name, feeds
 * rows and callbacks to the hooked agents and counts their construction and destruction. The last
 * lines define the three hooked operations for each of the 21 hooked tables.
 */
#include "Z6TestHooks.h"

namespace z6test {

void HookProbe::reset() {
  std::lock_guard<std::mutex> g(mu);
  rows.clear();
  onSample.clear();
  constructed.clear();
  destroyed.clear();
  throwOnConstruct.clear();
}

HookProbe& hooks() {
  static HookProbe probe;
  return probe;
}

unsigned long hookedTakeSample(qyogx* request, const Z6TableLayout& table) {
  std::function<void(qyogx*)> callback;
  std::vector<std::string> rows;
  {
    std::lock_guard<std::mutex> g(hooks().mu);
    callback = hooks().onSample[table.table];
    rows = hooks().rows[table.table];
  }
  if (callback) callback(request);
  std::string all;
  for (const std::string& r : rows) all += r;
  // The rows are joined end to end and addData steps by the layout's rowSize, so each string must
  // be exactly one row long.
  if (!rows.empty()) return request->AddData(&all[0], static_cast<int>(rows.size()));
  return 0;
}

void hookedConstructor(const Z6TableLayout& table) {
  std::lock_guard<std::mutex> g(hooks().mu);
  if (hooks().throwOnConstruct[table.table]) throw HookFailure();
  hooks().constructed[table.table]++;
}

void hookedDestructor(const Z6TableLayout& table) {
  std::lock_guard<std::mutex> g(hooks().mu);
  hooks().destroyed[table.table]++;
}

}  // namespace z6test

#define Z6_HOOK_ONE(t, LAYOUT) Z6_TEST_HOOKS(t, LAYOUT)
Z6_HOOKED_TABLES(Z6_HOOK_ONE)
