// The SQLite hub: hub tables APPL.TABLE live as APPL__TABLE (history
// APPL__TABLE__HIST), beside three reserved tables:
//   YHB__HUBS(NAME, NODE, ADDRESS, ATTRIBUTES)   attributes "100=600,103=600,..."
//   YHB__USERS(NAME, SALT, HASH)                 hash: YHB_PasswordHash(salt, pw)
//   YHB__FAULTS(OPERATION, PATTERN, STATUS, COUNT)
// One connection serves every thread under one mutex; it keeps compiled
// statements for reuse while the schema stays the same, and the hub and user
// rows it read while the file stays the same.
#include <nettle/sha2.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

// A prepared statement with the columns worked out for it.
struct Prepared {
  sqlite3_stmt* stmt = nullptr;
  std::vector<YHB_Column> inputs;
  std::vector<YHB_Column> outputs;
  std::string key;       // cache key: translated text, table and marker columns
  int schema = -1;       // schema version the columns were read under
  bool cacheable = true; // no expression column (its type depends on the data)
};

// A user row of YHB__USERS as last read.
struct UserRow {
  bool found = false;
  std::string salt;
  std::string hash;
};

// A hub look-up as last read: its status and the hub.
struct HubRow {
  int rc = YHB_NOT_LOCATED;
  YHB_HubInfo hub;
};

// The one connection, its lock and the prepared statements no request holds.
// A statement given back is reset and kept under its key, so that the same
// text is not compiled again; a change of the schema drops them all.
//
// Rows of the reserved tables and the schema version are kept as read while
// the file's change counter stays the same (see stamp()): every request
// looks them up again, and each look-up through SQLite costs a lock round
// and the hot-journal checks on the file.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() {
    for (auto& entry : idle_) sqlite3_finalize(entry.second.stmt);
    for (sqlite3_stmt* s : fixed_) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }
  std::mutex& mutex() { return mutex_; }

  // A statement of this library's own fixed text, prepared once; reset after
  // use by the caller. nullptr when it cannot be prepared (a missing table):
  // it is tried again next time. Caller holds the mutex.
  sqlite3_stmt* fixed(size_t slot, const char* text) {
    if (fixed_.size() <= slot) fixed_.resize(slot + 1, nullptr);
    if (!fixed_[slot] && sqlite3_prepare_v2(db_, text, -1, &fixed_[slot], nullptr) != SQLITE_OK) {
      sqlite3_finalize(fixed_[slot]);
      fixed_[slot] = nullptr;
    }
    return fixed_[slot];
  }

  // A stamp of the file's committed contents: its change counter, which
  // every commit to a rollback-journal database moves. It is read through
  // SQLite's own handle of the file and without a lock (so that no other
  // handle of the file is ever closed under SQLite's locks). A read that
  // races a commit sees the old counter or the new one, and the old one
  // only places this read before that commit; a torn read is no old value.
  // 0 when nothing may be served from memory: no header yet, another
  // journal mode (WAL keeps the counter elsewhere), or this connection is
  // inside a transaction of its own. Caller holds the mutex.
  uint64_t stamp() {
    if (!sqlite3_get_autocommit(db_)) return 0;
    if (!file_ && (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK || !file_)) {
      file_ = nullptr;
      return 0;
    }
    if (!file_->pMethods) return 0;
    // Header bytes 18-19: write and read format, 1 for a rollback journal;
    // 24-27: the change counter, big-endian.
    unsigned char h[10];
    if (file_->pMethods->xRead(file_, h, sizeof(h), 18) != SQLITE_OK || h[0] != 1 || h[1] != 1) return 0;
    uint32_t counter = uint32_t{h[6]} << 24 | uint32_t{h[7]} << 16 | uint32_t{h[8]} << 8 | h[9];
    return uint64_t{1} << 32 | counter;
  }

  // The stamp now, with everything kept from the file dropped when it is
  // not the one the kept rows were read under. Rows read after this call
  // may be kept under the returned stamp when it is not 0: they are at
  // least as new as it. Caller holds the mutex.
  uint64_t fresh() {
    uint64_t now = stamp();
    if (now == 0 || now != kept_) {
      hubs_.clear();
      users_.clear();
      schemaKept_ = false;
      kept_ = now;
    }
    return now;
  }

  // Kept rows of the reserved tables, valid for the stamp fresh() returned.
  std::map<std::pair<size_t, std::string>, HubRow>& hubs() { return hubs_; }
  std::map<std::string, UserRow>& users() { return users_; }
  static constexpr size_t kMaxKeptRows = 256;

  // The schema version now; -1 when it cannot be read. Caller holds the mutex.
  int schemaVersion() {
    uint64_t now = fresh();
    if (now != 0 && schemaKept_) return schema_;
    sqlite3_stmt* s = fixed(kSchemaSlot, "PRAGMA schema_version");
    if (!s) return -1;
    int version = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_reset(s);
    if (now != 0 && version >= 0) {
      schema_ = version;
      schemaKept_ = true;
    }
    return version;
  }

  // The schema version now, with the connection's own copy of the schema
  // brought up to date when another connection changed it: SQLite compiles
  // against its copy and reloads it only when a statement runs into the
  // change. -1 when it cannot be read. Caller holds the mutex.
  int currentSchema() {
    int version = schemaVersion();
    if (version >= 0 && version != seen_) {
      sqlite3_stmt* probe = fixed(kProbeSlot, "SELECT name FROM sqlite_master LIMIT 1");
      if (probe) {
        (void)sqlite3_step(probe);  // meets a changed schema and reloads it
        sqlite3_reset(probe);
      }
      seen_ = version;
    }
    return version;
  }

  // An idle statement of `key` prepared under the current schema, if any.
  // Caller holds the mutex.
  bool take(const std::string& key, Prepared* out) {
    auto found = idle_.find(key);
    if (found == idle_.end()) return false;
    int schema = schemaVersion();
    if (schema < 0 || schema != found->second.schema) {
      dropIdle();
      return false;
    }
    *out = std::move(found->second);
    idle_.erase(found);
    return true;
  }

  // Takes a statement back from a request: kept when it may be reused, else
  // finalized. Locks the mutex itself.
  void give(Prepared p) {
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_reset(p.stmt);
    sqlite3_clear_bindings(p.stmt);
    if (!p.cacheable || p.schema < 0 || idle_.size() >= kMaxIdle) {
      sqlite3_finalize(p.stmt);
      return;
    }
    std::string key = p.key;
    idle_.emplace(std::move(key), std::move(p));
  }

  static constexpr size_t kSchemaSlot = 0;
  static constexpr size_t kProbeSlot = 1;
  static constexpr size_t kMaxIdle = 64;

 private:
  void dropIdle() {
    for (auto& entry : idle_) sqlite3_finalize(entry.second.stmt);
    idle_.clear();
  }

  sqlite3* db_;
  sqlite3_file* file_ = nullptr;  // SQLite's handle of the main file
  std::mutex mutex_;
  int seen_ = -1;  // schema version the connection's copy was last checked at
  uint64_t kept_ = 0;  // stamp the kept rows and schema version were read under
  std::map<std::pair<size_t, std::string>, HubRow> hubs_;
  std::map<std::string, UserRow> users_;
  bool schemaKept_ = false;
  int schema_ = -1;
  std::multimap<std::string, Prepared> idle_;
  std::vector<sqlite3_stmt*> fixed_;
};

class SqliteStatement : public YHB_Statement {
 public:
  SqliteStatement(std::shared_ptr<Connection> connection, Prepared p)
      : connection_(std::move(connection)), p_(std::move(p)) {}
  ~SqliteStatement() override { connection_->give(std::move(p_)); }
  const std::vector<YHB_Column>& inputs() const override { return p_.inputs; }
  const std::vector<YHB_Column>& outputs() const override { return p_.outputs; }
  int run(const std::vector<YHB_Cell>& input, std::vector<YHB_Row>* rows) override;

 private:
  std::shared_ptr<Connection> connection_;
  Prepared p_;
};

// Slots of Connection::fixed.
enum : size_t { kLogonSlot = 2, kHubByName, kHubByNode, kHubByAddress, kFaultSlot };

class SqliteBackend : public YHB_Backend {
 public:
  explicit SqliteBackend(sqlite3* db) : connection_(std::make_shared<Connection>(db)) {}
  // Statements still held keep the connection until they are given back.
  ~SqliteBackend() override = default;

  int lookupHub(const std::string& key, bool byNode, YHB_HubInfo* hub) override {
    return byNode ? findHub(kHubByNode, "NODE", key, hub) : findHub(kHubByName, "NAME", key, hub);
  }
  int lookupHubByAddress(const std::string& address, YHB_HubInfo* hub) override {
    return findHub(kHubByAddress, "ADDRESS", address, hub);
  }

  int logon(const std::string& user, const std::string& password, bool shared) override {
    if (shared) return YHB_OK;
    UserRow row;
    {
      std::lock_guard<std::mutex> lock(connection_->mutex());
      uint64_t stamp = connection_->fresh();
      auto& users = connection_->users();
      auto kept = users.find(user);
      if (kept != users.end()) {
        row = kept->second;
      } else {
        sqlite3_stmt* s = connection_->fixed(kLogonSlot, "SELECT SALT, HASH FROM YHB__USERS WHERE NAME = ?");
        if (!s) return YHB_UNKNOWN_USER;
        sqlite3_bind_text(s, 1, user.c_str(), -1, SQLITE_TRANSIENT);
        int step = sqlite3_step(s);
        if (step == SQLITE_ROW) {
          row.found = true;
          row.salt = columnText(s, 0);
          row.hash = columnText(s, 1);
        }
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (step != SQLITE_ROW && step != SQLITE_DONE) return YHB_UNKNOWN_USER;  // not read: not kept
        if (stamp != 0) {
          if (users.size() >= Connection::kMaxKeptRows) users.clear();
          users.emplace(user, row);
        }
      }
    }
    // The password is checked on every logon; only the row is kept.
    if (!row.found) return YHB_UNKNOWN_USER;
    return YHB_PasswordHash(row.salt, password) == row.hash ? YHB_OK : YHB_WRONG_PASSWORD;
  }

  int prepare(const std::string& /*hubSql*/, const YHB_Translation& sql,
              std::unique_ptr<YHB_Statement>* out) override {
    std::string key = sql.sql;
    key += '\0';
    key += sql.table;
    for (const std::string& column : sql.markerColumns) {
      key += '\0';
      key += column;
    }
    std::lock_guard<std::mutex> lock(connection_->mutex());
    Prepared p;
    if (connection_->take(key, &p)) {
      *out = std::make_unique<SqliteStatement>(connection_, std::move(p));
      return YHB_OK;
    }
    p.key = std::move(key);
    // Read before the statement is compiled: a change in between only makes
    // the kept statement look stale.
    p.schema = connection_->currentSchema();
    sqlite3* db = connection_->db();
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.sql.c_str(), -1, &p.stmt, &tail) != SQLITE_OK || !p.stmt) {
      sqlite3_finalize(p.stmt);
      return YHB_SQL_ERROR;
    }
    // The translator already refuses a second statement; SQLite's own view
    // of the text must agree.
    for (; tail && *tail; ++tail) {
      if (!std::isspace(static_cast<unsigned char>(*tail))) {
        sqlite3_finalize(p.stmt);
        return YHB_SQL_ERROR;
      }
    }
    sqlite3_stmt* s = p.stmt;
    std::string mainTable = shortTable(sql.table);
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      const char* name = sqlite3_column_name(s, i);
      const char* table = sqlite3_column_table_name(s, i);
      const char* origin = sqlite3_column_origin_name(s, i);
      YHB_Column c;
      if (table && origin) {
        int notNull = 0;
        const char* declared = nullptr;
        sqlite3_table_column_metadata(db, nullptr, table, origin, &declared, nullptr, &notNull, nullptr, nullptr);
        c = declaredColumn(declared, notNull != 0);
        c.name = shortTable(table) + "." + (name ? name : origin);
      } else {
        c = expressionColumn(s, i);
        c.name = (mainTable.empty() ? std::string() : mainTable + ".") + (name ? name : "");
        p.cacheable = false;
      }
      p.outputs.push_back(c);
    }
    int markers = sqlite3_bind_parameter_count(s);
    for (int i = 0; i < markers; ++i) {
      YHB_Column c = declaredColumn(nullptr, false);
      std::string column = i < static_cast<int>(sql.markerColumns.size()) ? sql.markerColumns[i] : "";
      if (!column.empty() && !sql.table.empty()) {
        int notNull = 0;
        const char* declared = nullptr;
        if (sqlite3_table_column_metadata(db, nullptr, sql.table.c_str(), column.c_str(), &declared,
                                          nullptr, &notNull, nullptr, nullptr) == SQLITE_OK) {
          c = declaredColumn(declared, notNull != 0);
        }
        c.name = shortTable(sql.table) + "." + column;
      }
      p.inputs.push_back(c);
    }
    *out = std::make_unique<SqliteStatement>(connection_, std::move(p));
    return YHB_OK;
  }

  std::vector<YHB_Fault> fixtureFaults() override {
    std::vector<YHB_Fault> faults;
    std::lock_guard<std::mutex> lock(connection_->mutex());
    sqlite3_stmt* s = connection_->fixed(kFaultSlot, "SELECT OPERATION, PATTERN, STATUS, COUNT FROM YHB__FAULTS");
    if (!s) return faults;
    while (sqlite3_step(s) == SQLITE_ROW) {
      faults.push_back({columnText(s, 0), columnText(s, 1), sqlite3_column_int(s, 2), sqlite3_column_int(s, 3)});
    }
    sqlite3_reset(s);
    return faults;
  }

 private:
  // An expression: 496 when its value is an integer, else text of at most 256.
  // A read-only statement is stepped once with its markers null to see that.
  static YHB_Column expressionColumn(sqlite3_stmt* s, int i) {
    YHB_Column c;
    c.type = YHB_VARCHAR | 1;
    c.length = kExpressionText;
    if (sqlite3_stmt_readonly(s) && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, i) == SQLITE_INTEGER) {
      c.type = YHB_INTEGER, c.length = 4;
    }
    sqlite3_reset(s);
    return c;
  }

  int findHub(size_t slot, const char* column, const std::string& key, YHB_HubInfo* hub) {
    std::lock_guard<std::mutex> lock(connection_->mutex());
    uint64_t stamp = connection_->fresh();
    auto& hubs = connection_->hubs();
    auto kept = hubs.find({slot, key});
    if (kept != hubs.end()) {
      if (kept->second.rc == YHB_OK) *hub = kept->second.hub;
      return kept->second.rc;
    }
    std::string query = std::string("SELECT NAME, NODE, ADDRESS, ATTRIBUTES FROM YHB__HUBS WHERE ") + column + " = ?";
    sqlite3_stmt* s = connection_->fixed(slot, query.c_str());
    if (!s) return YHB_NOT_LOCATED;
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    HubRow row;
    int step = sqlite3_step(s);
    if (step == SQLITE_ROW) {
      row.hub.name = columnText(s, 0);
      row.hub.node = columnText(s, 1);
      row.hub.address = columnText(s, 2);
      std::stringstream items(columnText(s, 3));
      std::string item;
      while (std::getline(items, item, ',')) {
        size_t eq = item.find('=');
        if (eq != std::string::npos) row.hub.attributes[std::atoi(item.c_str())] = std::atoi(item.c_str() + eq + 1);
      }
      row.rc = YHB_OK;
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    int rc = row.rc;
    if (rc == YHB_OK) *hub = row.hub;
    if (stamp != 0 && (step == SQLITE_ROW || step == SQLITE_DONE)) {
      if (hubs.size() >= Connection::kMaxKeptRows) hubs.clear();
      hubs.emplace(std::make_pair(slot, key), std::move(row));
    }
    return rc;
  }

  std::shared_ptr<Connection> connection_;
};

int SqliteStatement::run(const std::vector<YHB_Cell>& input, std::vector<YHB_Row>* rows) {
  std::lock_guard<std::mutex> lock(connection_->mutex());
  sqlite3_stmt* stmt = p_.stmt;
  const std::vector<YHB_Column>& inputs = p_.inputs;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (size_t i = 0; i < input.size() && i < inputs.size(); ++i) {
    const YHB_Cell& c = input[i];
    int at = static_cast<int>(i) + 1;
    bool binary = (inputs[i].type & ~1u) == YHB_BINARY;
    if (c.kind == YHB_Cell::kInteger) {
      sqlite3_bind_int64(stmt, at, c.integer);
    } else if (c.kind == YHB_Cell::kNull) {
      sqlite3_bind_null(stmt, at);
    } else if (binary) {
      sqlite3_bind_blob(stmt, at, c.bytes.data(), static_cast<int>(c.bytes.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(stmt, at, c.bytes.data(), static_cast<int>(c.bytes.size()), SQLITE_TRANSIENT);
    }
  }
  int step;
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
    YHB_Row row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          row.push_back(YHB_Cell::Null());
          break;
        case SQLITE_INTEGER:
          row.push_back(YHB_Cell::Integer(sqlite3_column_int64(stmt, i)));
          break;
        default: {
          const void* blob = sqlite3_column_blob(stmt, i);
          int n = sqlite3_column_bytes(stmt, i);
          row.push_back(YHB_Cell::Bytes(std::string(static_cast<const char*>(blob ? blob : ""), static_cast<size_t>(n))));
        }
      }
    }
    rows->push_back(std::move(row));
  }
  sqlite3_reset(stmt);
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
  static const char kHex[] = "0123456789abcdef";
  std::string hex(2 * sizeof(digest), '0');
  for (size_t i = 0; i < sizeof(digest); ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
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
  sqlite3_exec(db, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
  return std::make_shared<SqliteBackend>(db);
}
