// An SQLite hub for tests: the fixture writer (tools/yhbfixture.py) turns a
// JSON description into hub.db in a fresh temporary folder, which goes with
// the object.
#pragma once

#include <memory>
#include <string>

#include "yhb_backend.h"

class FixtureHub {
 public:
  FixtureHub() = default;
  ~FixtureHub();
  FixtureHub(const FixtureHub&) = delete;
  FixtureHub& operator=(const FixtureHub&) = delete;

  // Makes the folder (under /tmp, named after `prefix`) and writes the hub;
  // false with the reason in `error` when either fails.
  bool Write(const std::string& description, const char* prefix, std::string* error);
  // Opens the written hub as a back end (null with the reason on failure).
  std::shared_ptr<YHB_Backend> Open(std::string* error) const;
  // Write, Open and make it the process's back end.
  bool WriteAndUse(const std::string& description, const char* prefix, std::string* error);
  // Removes the folder and all in it; true when nothing is left.
  bool Remove();

  const std::string& folder() const { return _folder; }
  std::string database() const { return _folder + "/hub.db"; }

 private:
  std::string _folder;
};
