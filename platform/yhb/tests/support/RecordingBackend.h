// A back end for tests: records every statement, its inputs and every logon
// (user names only) and answers rows scripted by regular expression.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "yhb_backend.h"

class RecordingBackend : public YHB_Backend {
 public:
  struct Logon {
    std::string user;
    bool shared;
  };
  struct Run {
    std::string hubSql;
    std::vector<std::string> inputs;  // as texts; integers in decimal, null "<null>"
  };

  // A hub the location service knows.
  void addHub(const YHB_HubInfo& hub);
  // A user of the hub's user table.
  void addUser(const std::string& name, const std::string& password);
  // Statements whose hub text matches `pattern` (POSIX extended) have `columns` ("NAME:type:length")
  // and answer `rows`; a cell "<null>" is null. The first matching script holds.
  void script(const std::string& pattern, const std::vector<YHB_Column>& columns,
              const std::vector<std::vector<std::string>>& rows,
              const std::vector<YHB_Column>& inputs = {});
  // Statements matching `pattern` are refused at prepare with `status`.
  void refuse(const std::string& pattern, int status);

  std::vector<std::string> prepared() const;  // hub texts, in order
  std::vector<std::string> translated() const;  // their SQLite texts
  std::vector<Run> runs() const;
  std::vector<Logon> logons() const;
  size_t calls() const;  // every call that reached the back end

  int lookupHub(const std::string& key, bool byNode, YHB_HubInfo* hub) override;
  int lookupHubByAddress(const std::string& address, YHB_HubInfo* hub) override;
  int logon(const std::string& user, const std::string& password, bool shared) override;
  int prepare(const std::string& hubSql, const YHB_Translation& sql,
              std::unique_ptr<YHB_Statement>* statement) override;

  void recordRun(const Run& run);

 private:
  struct Script {
    std::string pattern;  // POSIX extended regular expression
    std::vector<YHB_Column> columns;
    std::vector<YHB_Column> inputs;
    std::vector<std::vector<std::string>> rows;
    int status = 0;
  };
  struct User {
    std::string name;
    std::string hash;
  };

  mutable std::mutex mutex_;
  std::vector<YHB_HubInfo> hubs_;
  std::vector<User> users_;
  std::vector<Script> scripts_;
  std::vector<std::string> prepared_;
  std::vector<std::string> translated_;
  std::vector<Run> runs_;
  std::vector<Logon> logons_;
  size_t calls_ = 0;
};

// Column helper: Column("SITNAME", 452, 32).
YHB_Column Column(const std::string& name, uint16_t type, uint16_t length);
