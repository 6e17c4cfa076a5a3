// Translation of the hub's SQL dialect into SQLite's, by a tokenizer.
//
//   "..."  and N"..."      -> '...'  ("" inside is one ", ' is doubled)
//   APPL.TABLE             -> APPL__TABLE (a third part stays a column)
//   AT (...)               -> removed; the names go to `at`
//   HISTORY()              -> removed; the statement's table gets "__HIST"
//   SYSTEM.PARMA(n, v, l)  -> 1; recorded in `parmas`
//   ?                      -> kept; the column it meets goes to `markerColumns`
//   one trailing ;         -> dropped; any text after a ; is refused
#pragma once

#include <string>
#include <vector>

struct YHB_Parma {
  std::string name;
  std::string value;
  int length = 0;
};

struct YHB_Translation {
  std::string sql;                         // SQLite text
  std::vector<std::string> at;             // hub names of AT clauses, in order
  std::vector<YHB_Parma> parmas;           // SYSTEM.PARMA predicates, in order
  bool history = false;                    // HISTORY() was given
  std::string table;                       // SQLite name of the statement's table
  std::vector<std::string> markerColumns;  // per ?, the column it meets ("" unknown)
};

// 0, or YHB_SQL_ERROR with a reason in `error` (unterminated text, a second
// statement, a malformed AT, HISTORY or PARMA).
[[nodiscard]] int YHB_Translate(const std::string& hubSql, YHB_Translation* out,
                                std::string* error);

// "APPL.TABLE" -> "APPL__TABLE"; "APPL.TABLE" with history -> "APPL__TABLE__HIST".
std::string YHB_SqliteTableName(const std::string& hubTable, bool history);
