/*
 * A test back end driven by setup calls: addHub, addUser, script and refuse fill lists that the
 * back-end calls later answer from. Every back-end call and every statement run is logged under
 * the single `mutex_`, and the accessors return copies of those logs. prepare hands out
 * RecordedStatement objects that keep a raw pointer back to this back end and report each run
 * through recordRun, so the back end must outlive every statement it prepared.
 */
#include "RecordingBackend.h"

#include <regex.h>

namespace {

// The same salt is used when storing and when checking a password, so the two hashes compare
// equal.
const char kSalt[] = "recording";

// The pattern is compiled on every call with REG_NOSUB because only a yes or no is needed; a
// pattern that fails to compile counts as no match, so its script is skipped.
bool matches(const std::string& pattern, const std::string& subject) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool found = regexec(&re, subject.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}

class RecordedStatement : public YHB_Statement {
 public:
  RecordedStatement(RecordingBackend* owner, std::string hubSql, std::vector<YHB_Column> inputs,
                    std::vector<YHB_Column> outputs, std::vector<std::vector<std::string>> rows)
      : owner_(owner), hubSql_(std::move(hubSql)), inputs_(std::move(inputs)),
        outputs_(std::move(outputs)), rows_(std::move(rows)) {}
  const std::vector<YHB_Column>& inputs() const override { return inputs_; }
  const std::vector<YHB_Column>& outputs() const override { return outputs_; }
  // Inputs are logged as text, for example {Null, Integer 5} becomes {"<null>", "5"}. The scripted
  // rows are then appended to `rows` without clearing it, and every run returns the same rows.
  int run(const std::vector<YHB_Cell>& input, std::vector<YHB_Row>* rows) override {
    RecordingBackend::Run r{hubSql_, {}};
    for (const YHB_Cell& c : input) {
      r.inputs.push_back(c.kind == YHB_Cell::kNull      ? "<null>"
                         : c.kind == YHB_Cell::kInteger ? std::to_string(c.integer)
                                                        : c.bytes);
    }
    // recordRun takes the owner's lock; run itself holds none, so statements may run while other
    // threads use the back end.
    owner_->recordRun(r);
    for (const auto& texts : rows_) {
      YHB_Row row;
      for (const std::string& t : texts) row.push_back(t == "<null>" ? YHB_Cell::Null() : YHB_Cell::Bytes(t));
      rows->push_back(std::move(row));
    }
    return YHB_OK;
  }

 private:
  // Not owned; it must stay valid for as long as this statement lives.
  RecordingBackend* owner_;
  std::string hubSql_;
  std::vector<YHB_Column> inputs_;
  std::vector<YHB_Column> outputs_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace

YHB_Column Column(const std::string& name, uint16_t type, uint16_t length) {
  YHB_Column c;
  c.name = name;
  c.type = type;
  c.length = length;
  return c;
}

void RecordingBackend::addHub(const YHB_HubInfo& hub) {
  std::lock_guard<std::mutex> lock(mutex_);
  hubs_.push_back(hub);
}

void RecordingBackend::addUser(const std::string& name, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  users_.push_back({name, YHB_PasswordHash(kSalt, password)});
}

void RecordingBackend::script(const std::string& pattern, const std::vector<YHB_Column>& columns,
                              const std::vector<std::vector<std::string>>& rows,
                              const std::vector<YHB_Column>& inputs) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back({pattern, columns, inputs, rows, 0});
}

void RecordingBackend::refuse(const std::string& pattern, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back({pattern, {}, {}, {}, status});
}

std::vector<std::string> RecordingBackend::prepared() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prepared_;
}
std::vector<std::string> RecordingBackend::translated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return translated_;
}
std::vector<RecordingBackend::Run> RecordingBackend::runs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_;
}
std::vector<RecordingBackend::Logon> RecordingBackend::logons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logons_;
}
size_t RecordingBackend::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void RecordingBackend::recordRun(const Run& run) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs count toward calls() just like the back-end entry points do.
  ++calls_;
  runs_.push_back(run);
}

// The first hub whose node (when byNode) or name equals `key` wins; `hub` is left untouched on a
// miss.
int RecordingBackend::lookupHub(const std::string& key, bool byNode, YHB_HubInfo* hub) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_;
  for (const YHB_HubInfo& h : hubs_) {
    if ((byNode ? h.node : h.name) == key) {
      *hub = h;
      return YHB_OK;
    }
  }
  return YHB_NOT_LOCATED;
}

int RecordingBackend::lookupHubByAddress(const std::string& address, YHB_HubInfo* hub) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_;
  for (const YHB_HubInfo& h : hubs_) {
    if (h.address == address) {
      *hub = h;
      return YHB_OK;
    }
  }
  return YHB_NOT_LOCATED;
}

// A shared logon is logged and always accepted without checking any user. Otherwise the first user
// with this name decides, by comparing salted hashes.
int RecordingBackend::logon(const std::string& user, const std::string& password, bool shared) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_;
  logons_.push_back({user, shared});
  if (shared) return YHB_OK;
  for (const User& u : users_) {
    if (u.name == user) return u.hash == YHB_PasswordHash(kSalt, password) ? YHB_OK : YHB_WRONG_PASSWORD;
  }
  return YHB_UNKNOWN_USER;
}

// Both texts are logged before any script is consulted, so refused statements still show up in
// prepared() and translated().
int RecordingBackend::prepare(const std::string& hubSql, const YHB_Translation& sql,
                              std::unique_ptr<YHB_Statement>* statement) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_;
  prepared_.push_back(hubSql);
  translated_.push_back(sql.sql);
  for (const Script& s : scripts_) {
    if (!matches(s.pattern, hubSql)) continue;
    // A refusal returns its status and leaves `statement` unset.
    if (s.status != 0) return s.status;
    std::vector<YHB_Column> inputs = s.inputs;
    // Scripted inputs cover the leading markers and each later marker gets a default column. For
    // example, one scripted input with markers {"C1","C2"} gives [scripted, C2:449:256].
    for (size_t i = inputs.size(); i < sql.markerColumns.size(); ++i) inputs.push_back(Column(sql.markerColumns[i], 449, 256));
    *statement = std::make_unique<RecordedStatement>(this, hubSql, inputs, s.columns, s.rows);
    return YHB_OK;
  }
  // With no matching script, the statement has one input per marker, no outputs and no rows.
  std::vector<YHB_Column> inputs;
  for (const std::string& c : sql.markerColumns) inputs.push_back(Column(c, 449, 256));
  *statement = std::make_unique<RecordedStatement>(this, hubSql, inputs, std::vector<YHB_Column>{},
                                                   std::vector<std::vector<std::string>>{});
  return YHB_OK;
}
