// The hub behind the library: one interface, two implementations (the SQLite
// file of YHB_DATABASE here, a recording back end in the tests' support
// library). A back end is shared by every thread; its calls lock what they
// need.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yhb.h"
#include "yhb_translate.h"

// A value as it crosses the back end: null, an integer or bytes (text or
// binary). The library converts it to and from the column's type.
struct YHB_Cell {
  enum Kind { kNull, kInteger, kBytes } kind = kNull;
  int64_t integer = 0;
  std::string bytes;
  static YHB_Cell Null() { return YHB_Cell(); }
  static YHB_Cell Integer(int64_t v) { YHB_Cell c; c.kind = kInteger; c.integer = v; return c; }
  static YHB_Cell Bytes(std::string b) { YHB_Cell c; c.kind = kBytes; c.bytes = std::move(b); return c; }
};
using YHB_Row = std::vector<YHB_Cell>;

// A column of a statement's input or result.
struct YHB_Column {
  uint16_t type = YHB_VARCHAR + 1;  // odd: nullable
  uint16_t length = 256;            // maximum length
  std::string name;                 // "TABLE.COLUMN" (cut to 30 on use)
};

// A hub as the location service knows it.
struct YHB_HubInfo {
  std::string name;
  std::string node;
  std::string address;
  std::map<int, int32_t> attributes;  // 100, 103, 11, 12, 112, 108, 110, 111
};

// A statement prepared by a back end. run() may be called again after a
// previous run; calls on one statement are not concurrent.
class YHB_Statement {
 public:
  virtual ~YHB_Statement() = default;
  virtual const std::vector<YHB_Column>& inputs() const = 0;
  virtual const std::vector<YHB_Column>& outputs() const = 0;
  // Runs with one cell per input; every result row goes to `rows`.
  [[nodiscard]] virtual int run(const std::vector<YHB_Cell>& input, std::vector<YHB_Row>* rows) = 0;
};

class YHB_Backend {
 public:
  virtual ~YHB_Backend() = default;
  // 0 or YHB_NOT_LOCATED. `byNode` looks the hub up by its node name.
  [[nodiscard]] virtual int lookupHub(const std::string& key, bool byNode, YHB_HubInfo* hub) = 0;
  [[nodiscard]] virtual int lookupHubByAddress(const std::string& address, YHB_HubInfo* hub) = 0;
  // An own logon: 0, YHB_UNKNOWN_USER or YHB_WRONG_PASSWORD. `shared` is set
  // for the default logon, which is not checked; back ends may record it.
  [[nodiscard]] virtual int logon(const std::string& user, const std::string& password, bool shared) = 0;
  // Prepares a translated statement: 0 or YHB_SQL_ERROR.
  [[nodiscard]] virtual int prepare(const std::string& hubSql, const YHB_Translation& sql,
                                    std::unique_ptr<YHB_Statement>* statement) = 0;
  // Faults the back end's fixture holds; read once by the library.
  virtual std::vector<YHB_Fault> fixtureFaults() { return {}; }
};

// Opens the SQLite hub in `file`: nullptr when it cannot be opened.
std::shared_ptr<YHB_Backend> YHB_OpenSqliteBackend(const std::string& file, std::string* error);

// Salted SHA-256 of a password, lower-case hex, as the user table holds it.
std::string YHB_PasswordHash(const std::string& salt, const std::string& password);
