// One value read from an SQLite file behind the hub stand-in's back, for
// tests that change or check the file as another program would.
#pragma once

#include <sqlite3.h>

#include <string>

// The first column of the first row that `sql` gives on `db`, as text (""
// for NULL, left as it was without a row); SQLITE_OK or the error.
inline int sqliteFirstText(sqlite3* db, const char* sql, std::string* out) {
  struct Target {
    std::string* out;
    bool filled;
  } target{out, false};
  return sqlite3_exec(
      db, sql,
      [](void* to, int, char** values, char**) {
        auto* t = static_cast<Target*>(to);
        if (!t->filled) *t->out = values[0] != nullptr ? values[0] : "";
        t->filled = true;
        return 0;
      },
      &target, nullptr);
}
