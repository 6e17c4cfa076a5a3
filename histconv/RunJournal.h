// What a run of ygwrloff is doing, written beside its source before the
// source moves, so that the next run can finish or undo a run that was
// killed or could not undo its own failure.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "Options.h"

namespace histconv {

// One run between its move of the source and the end of its appends.
struct JournalRecord {
  Options options;             // of the run that wrote it
  long long outputLength = 0;  // bytes the output held before the run
  bool outputCreated = false;  // the run made the output
  dev_t outputDevice = 0;
  ino_t outputInode = 0;
  dev_t sourceDevice = 0;  // the file that was (or was to be) moved
  ino_t sourceInode = 0;
  pid_t pid = 0;  // names the hidden second name of the replaced archive
  // Records at the start of the moved file that an earlier version's run
  // had converted already: the conversion starts after them.
  long long skipRecords = 0;
};

// The journal's text: field names with length-prefixed values, closed by
// "end". Parsing gives nothing for a file that is not one whole record (a
// write cut short by a kill, which comes before anything else is changed).
std::string formatJournal(const JournalRecord& record);
std::optional<JournalRecord> parseJournal(const std::string& text);

// The journal of a source: a hidden file beside it.
std::string journalPathFor(const std::string& source);

// The open, locked journal file. One run of a source at a time holds it;
// the lock goes with the process, so a killed run's journal can be taken.
class RunJournal {
 public:
  enum class OpenResult { Opened, Busy, Failed };

  RunJournal() = default;
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Opens or creates (0600) the journal at `path` and locks it without
  // waiting. Busy: another run holds it. Failed: errno says why (a link or
  // a file of another owner is refused). One of the running user's own
  // that is open to others is replaced by a fresh 0600 file first.
  OpenResult open(const std::string& path);

  const std::string& path() const { return _path; }

  // What a stopped run left, if anything.
  std::optional<JournalRecord> read() const;

  // Replaces the content with `record`, synced: whole or not at all (a
  // write cut short by a kill leaves the former record to be read).
  [[nodiscard]] bool write(const JournalRecord& record);

  // Empties it, synced: nothing is left to finish.
  [[nodiscard]] bool clear();

  // Removes the journal (its name first, then the lock): the run's work is
  // done or undone. False when the name could not be removed.
  [[nodiscard]] bool remove();

 private:
  std::string _path;
  int _fd = -1;
};

}  // namespace histconv
