// What an installation is in the middle of, kept in home +
// "patchlogs/qormpatch.run" while it runs: the patches begun and not
// completed, with the files each replaces, and the agent instances stopped
// and not started again. It is written before each change it announces, so
// that a run ended at any moment (killed, power lost) leaves the record of
// what it had begun; the next installation on the home takes it over,
// installs the patch again (every file of it comes again from the cabinet)
// and starts the agents the ended run had stopped. It is removed once
// nothing is left unfinished.
//
// The record decides what a root installation starts, so it is the running
// user's own file, 0600, replaced whole through a temporary; one of another
// owner or a link is refused, and an own one open to others (an earlier
// version's) is taken over by a fresh 0600 file, which the log says. One line per
// entry, fields separated by a tab:
//   patch <path>
//   file <target>            (a file of the patch line above)
//   stopped <code> <instance>
// A value holding a tab, CR, LF or NUL is never written (status 29).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "patch/StatusRecord.h"

// Status of a run that cannot read or write its record.
constexpr int kRunRecordFailed = 29;

class RunRecord {
 public:
  struct Patch {
    std::string path;
    std::vector<std::string> files;
  };
  using Instances = std::map<std::string, std::vector<std::string>>;

  RunRecord() = default;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  // Reads what an earlier run of `home` (ending with "/") left; none is an
  // empty record. False, status 29, when the file is refused or unreadable.
  // With PATCH_DEBUG and no "patchlogs" folder, which that mode does not
  // make, the run keeps no record (logged).
  bool load(const std::string& home, StatusRecord* status);

  const std::vector<Patch>& unfinished() const { return _patches; }
  const Instances& stopped() const { return _stopped; }
  bool isStopped(const std::string& code, const std::string& instance) const;

  // Each change is written before it returns true; false, status 29, with
  // the record on disk as it was.
  bool beginPatch(const std::string& path, const std::vector<std::string>& files,
                  StatusRecord* status);
  bool endPatch(const std::string& path, StatusRecord* status);
  bool addStopped(const std::string& code, const std::string& instance, StatusRecord* status);
  // Forgets the instances of `code` (every product when empty).
  bool forgetStopped(const std::string& code, StatusRecord* status);

  // Removes the temporaries an ended run may have left beside the record
  // (also one ended before its record was first in place) and beside the
  // files the record names: regular files of the running user
  // named like the file + ".tmp" + six characters. Failures are logged.
  void removeLeftTemporaries() const;

  // The file's path; empty before load.
  const std::string& path() const { return _path; }

 private:
  bool save(StatusRecord* status);

  std::string _path;
  std::vector<Patch> _patches;
  Instances _stopped;
};
