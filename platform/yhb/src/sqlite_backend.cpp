// The SQLite hub: hub tables APPL.TABLE live as APPL__TABLE (history
// APPL__TABLE__HIST), beside three reserved tables:
//   YHB__HUBS(NAME, NODE, ADDRESS, ATTRIBUTES)   attributes "100=600,103=600,..."
//   YHB__USERS(NAME, SALT, HASH)                 hash: YHB_PasswordHash(salt, pw)
//   YHB__FAULTS(OPERATION, PATTERN, STATUS, COUNT)
// One connection serves every thread under one mutex.
#include <nettle/sha2.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "yhb_backend.h"

namespace {

constexpr uint16_t kExpressionText = 256;

std::string columnText(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// The type of a declared column type ("CHAR(8)", "INTEGER", ...).
YHB_Column declaredColumn(const char* declared, bool notNull) {
  YHB_Column c;
  c.type = YHB_VARCHAR;
  c.length = kExpressionText;
  // A word, then an optional "(n)".
  const char* p = declared ? declared : "";
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  std::string word;
  while (std::isalpha(static_cast<unsigned char>(*p))) word += static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool sized = false;
  long n = 1;
  if (*p == '(') {
    char* end = nullptr;
    n = std::strtol(p + 1, &end, 10);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    sized = end && end != p + 1 && *end == ')';
    if (!sized) n = 1;
  }
  if (!word.empty()) {
    uint16_t length = static_cast<uint16_t>(n < 1 ? 1 : n > 32000 ? 32000 : n);
    if (word == "CHAR" || word == "CHARACTER") {
      c.type = YHB_CHAR, c.length = length;
    } else if (word == "VARCHAR") {
      c.type = YHB_VARCHAR, c.length = sized ? length : kExpressionText;
    } else if (word == "INTEGER" || word == "INT") {
      c.type = YHB_INTEGER, c.length = 4;
    } else if (word == "SMALLINT") {
      c.type = YHB_SMALLINT, c.length = 2;
    } else if (word == "NCHAR") {
      c.type = YHB_NCHAR, c.length = length;
    } else if (word == "BINARY") {
      c.type = YHB_BINARY, c.length = length;
    }
  }
  if (!notNull) c.type |= 1;
  return c;
}

// "APPL__TABLE__HIST" -> "TABLE": the qualified name's table part has no point.
std::string shortTable(std::string table) {
  if (table.size() > 6 && table.compare(table.size() - 6, 6, "__HIST") == 0) table.erase(table.size() - 6);
  size_t sep = table.find("__");
  return sep == std::string::npos ? table : table.substr(sep + 2);
}

class SqliteStatement : public YHB_Statement {
 public:
  SqliteStatement(std::shared_ptr<std::mutex> mutex, sqlite3_stmt* s) : mutex_(std::move(mutex)), stmt_(s) {}
  ~SqliteStatement() override {
    std::lock_guard<std::mutex> lock(*mutex_);
    sqlite3_finalize(stmt_);
  }
  const std::vector<YHB_Column>& inputs() const override { return inputs_; }
  const std::vector<YHB_Column>& outputs() const override { return outputs_; }
  int run(const std::vector<YHB_Cell>& input, std::vector<YHB_Row>* rows) override;

  std::vector<YHB_Column> inputs_;
  std::vector<YHB_Column> outputs_;

 private:
  std::shared_ptr<std::mutex> mutex_;  // the connection's
  sqlite3_stmt* stmt_;
};

class SqliteBackend : public YHB_Backend {
 public:
  SqliteBackend(sqlite3* db) : db_(db), mutex_(std::make_shared<std::mutex>()) {}
  // Statements still prepared keep the connection until they are finalized.
  ~SqliteBackend() override { sqlite3_close_v2(db_); }

  int lookupHub(const std::string& key, bool byNode, YHB_HubInfo* hub) override {
    return findHub(byNode ? "NODE" : "NAME", key, hub);
  }
  int lookupHubByAddress(const std::string& address, YHB_HubInfo* hub) override {
    return findHub("ADDRESS", address, hub);
  }

  int logon(const std::string& user, const std::string& password, bool shared) override {
    if (shared) return YHB_OK;
    std::lock_guard<std::mutex> lock(*mutex_);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT SALT, HASH FROM YHB__USERS WHERE NAME = ?", -1, &s, nullptr) != SQLITE_OK) {
      return YHB_UNKNOWN_USER;
    }
    sqlite3_bind_text(s, 1, user.c_str(), -1, SQLITE_TRANSIENT);
    int rc = YHB_UNKNOWN_USER;
    if (sqlite3_step(s) == SQLITE_ROW) {
      rc = YHB_PasswordHash(columnText(s, 0), password) == columnText(s, 1) ? YHB_OK : YHB_WRONG_PASSWORD;
    }
    sqlite3_finalize(s);
    return rc;
  }

  int prepare(const std::string& /*hubSql*/, const YHB_Translation& sql,
              std::unique_ptr<YHB_Statement>* out) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.sql.c_str(), -1, &s, &tail) != SQLITE_OK || !s) {
      sqlite3_finalize(s);
      return YHB_SQL_ERROR;
    }
    // The translator already refuses a second statement; SQLite's own view
    // of the text must agree.
    for (; tail && *tail; ++tail) {
      if (!std::isspace(static_cast<unsigned char>(*tail))) {
        sqlite3_finalize(s);
        return YHB_SQL_ERROR;
      }
    }
    auto statement = std::make_unique<SqliteStatement>(mutex_, s);
    std::string mainTable = shortTable(sql.table);
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      const char* name = sqlite3_column_name(s, i);
      const char* table = sqlite3_column_table_name(s, i);
      const char* origin = sqlite3_column_origin_name(s, i);
      YHB_Column c;
      if (table && origin) {
        int notNull = 0;
        const char* declared = nullptr;
        sqlite3_table_column_metadata(db_, nullptr, table, origin, &declared, nullptr, &notNull, nullptr, nullptr);
        c = declaredColumn(declared, notNull != 0);
        c.name = shortTable(table) + "." + (name ? name : origin);
      } else {
        c = expressionColumn(s, i);
        c.name = (mainTable.empty() ? std::string() : mainTable + ".") + (name ? name : "");
      }
      statement->outputs_.push_back(c);
    }
    int markers = sqlite3_bind_parameter_count(s);
    for (int i = 0; i < markers; ++i) {
      YHB_Column c = declaredColumn(nullptr, false);
      std::string column = i < static_cast<int>(sql.markerColumns.size()) ? sql.markerColumns[i] : "";
      if (!column.empty() && !sql.table.empty()) {
        int notNull = 0;
        const char* declared = nullptr;
        if (sqlite3_table_column_metadata(db_, nullptr, sql.table.c_str(), column.c_str(), &declared,
                                          nullptr, &notNull, nullptr, nullptr) == SQLITE_OK) {
          c = declaredColumn(declared, notNull != 0);
        }
        c.name = shortTable(sql.table) + "." + column;
      }
      statement->inputs_.push_back(c);
    }
    *out = std::move(statement);
    return YHB_OK;
  }

  std::vector<YHB_Fault> fixtureFaults() override {
    std::vector<YHB_Fault> faults;
    std::lock_guard<std::mutex> lock(*mutex_);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT OPERATION, PATTERN, STATUS, COUNT FROM YHB__FAULTS", -1, &s, nullptr) != SQLITE_OK) {
      return faults;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      faults.push_back({columnText(s, 0), columnText(s, 1), sqlite3_column_int(s, 2), sqlite3_column_int(s, 3)});
    }
    sqlite3_finalize(s);
    return faults;
  }

 private:
  // An expression: 496 when its value is an integer, else text of at most 256.
  // A read-only statement is stepped once with its markers null to see that.
  YHB_Column expressionColumn(sqlite3_stmt* s, int i) {
    YHB_Column c;
    c.type = YHB_VARCHAR | 1;
    c.length = kExpressionText;
    if (sqlite3_stmt_readonly(s) && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, i) == SQLITE_INTEGER) {
      c.type = YHB_INTEGER, c.length = 4;
    }
    sqlite3_reset(s);
    return c;
  }

  int findHub(const char* column, const std::string& key, YHB_HubInfo* hub) {
    std::lock_guard<std::mutex> lock(*mutex_);
    std::string query = std::string("SELECT NAME, NODE, ADDRESS, ATTRIBUTES FROM YHB__HUBS WHERE ") + column + " = ?";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, query.c_str(), -1, &s, nullptr) != SQLITE_OK) return YHB_NOT_LOCATED;
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    int rc = YHB_NOT_LOCATED;
    if (sqlite3_step(s) == SQLITE_ROW) {
      hub->name = columnText(s, 0);
      hub->node = columnText(s, 1);
      hub->address = columnText(s, 2);
      hub->attributes.clear();
      std::stringstream items(columnText(s, 3));
      std::string item;
      while (std::getline(items, item, ',')) {
        size_t eq = item.find('=');
        if (eq != std::string::npos) hub->attributes[std::atoi(item.c_str())] = std::atoi(item.c_str() + eq + 1);
      }
      rc = YHB_OK;
    }
    sqlite3_finalize(s);
    return rc;
  }

  sqlite3* db_;
  std::shared_ptr<std::mutex> mutex_;
};

int SqliteStatement::run(const std::vector<YHB_Cell>& input, std::vector<YHB_Row>* rows) {
  std::lock_guard<std::mutex> lock(*mutex_);
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  for (size_t i = 0; i < input.size() && i < inputs_.size(); ++i) {
    const YHB_Cell& c = input[i];
    int at = static_cast<int>(i) + 1;
    bool binary = (inputs_[i].type & ~1u) == YHB_BINARY;
    if (c.kind == YHB_Cell::kInteger) {
      sqlite3_bind_int64(stmt_, at, c.integer);
    } else if (c.kind == YHB_Cell::kNull) {
      sqlite3_bind_null(stmt_, at);
    } else if (binary) {
      sqlite3_bind_blob(stmt_, at, c.bytes.data(), static_cast<int>(c.bytes.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(stmt_, at, c.bytes.data(), static_cast<int>(c.bytes.size()), SQLITE_TRANSIENT);
    }
  }
  int step;
  while ((step = sqlite3_step(stmt_)) == SQLITE_ROW) {
    YHB_Row row;
    for (int i = 0; i < sqlite3_column_count(stmt_); ++i) {
      switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_NULL:
          row.push_back(YHB_Cell::Null());
          break;
        case SQLITE_INTEGER:
          row.push_back(YHB_Cell::Integer(sqlite3_column_int64(stmt_, i)));
          break;
        default: {
          const void* blob = sqlite3_column_blob(stmt_, i);
          int n = sqlite3_column_bytes(stmt_, i);
          row.push_back(YHB_Cell::Bytes(std::string(static_cast<const char*>(blob ? blob : ""), static_cast<size_t>(n))));
        }
      }
    }
    rows->push_back(std::move(row));
  }
  sqlite3_reset(stmt_);
  return step == SQLITE_DONE ? YHB_OK : YHB_BACKEND_FAILED;
}

}  // namespace

std::string YHB_PasswordHash(const std::string& salt, const std::string& password) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, salt.size(), reinterpret_cast<const uint8_t*>(salt.data()));
  sha256_update(&ctx, password.size(), reinterpret_cast<const uint8_t*>(password.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof(digest), digest);
  std::string hex;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof(two), "%02x", b);
    hex += two;
  }
  return hex;
}

std::shared_ptr<YHB_Backend> YHB_OpenSqliteBackend(const std::string& file, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    if (error) *error = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return nullptr;
  }
  // A translator miss must be an error, never a text compared with itself.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_busy_timeout(db, 5000);
  return std::make_shared<SqliteBackend>(db);
}
