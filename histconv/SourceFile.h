// Moving the history file aside, so that its writer starts a new one, and
// back when the conversion fails.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>

namespace histconv {

// Waits that many seconds; tests pass one that does not.
using SleepFunction = void (*)(unsigned seconds);
void sleepSeconds(unsigned seconds);

// Renames `from` to `to` without ever replacing an existing `to`.
[[nodiscard]] bool moveFile(const std::string& from, const std::string& to);

// Renames `source` over `target` in one step, trying three times 2 seconds
// apart; prints every step to `out`. An earlier `target` stays until the
// rename replaces it, so a failed or concurrent run never leaves no archive.
// A writer that keeps the file open goes on writing into `target`: it must
// reopen `source` by name. With `kept`, the earlier `target` the rename
// replaced keeps a second name there (see keepEarlierTarget), else it is
// empty.
[[nodiscard]] bool renameSource(const std::string& source, const std::string& target, FILE* out,
                                SleepFunction sleep = sleepSeconds, std::string* kept = nullptr);

// A second name for the file `target` names now: a hidden hard link in the
// same folder, so that a run that fails after its rename can put the earlier
// archive back. Empty when there is no `target` or no link can be made.
std::string keepEarlierTarget(const std::string& target);

// After a failed run whose source went back under its own name: the kept
// archive returns under `target`, unless another file holds that name by
// now (then the second name just goes). Prints the outcome to `out`.
void putBackEarlierTarget(const std::string& kept, const std::string& target, FILE* out);

// Removes the second name (after a run that keeps its new archive). False
// when a name is left.
bool dropEarlierTarget(const std::string& kept);

// The second names that the run with process id `pid` gave to `target`
// (keepEarlierTarget), for the run after it was killed; with pid -1, those
// of every run.
std::vector<std::string> keptNamesOf(const std::string& target, pid_t pid);

// Puts `renamed` back under `source` after a failed conversion, unless a new
// `source` exists by now (then `renamed` stays for the next run). Prints the
// outcome to `out`.
bool restoreSource(const std::string& renamed, const std::string& source, FILE* out);

}  // namespace histconv
