/*
 * Kills, stops and tracks processes with signals through ProcessHandle. stopProcess sends SIGSTOP,
 * keeps the opened handle in _stopped while there is room, and records the stop in _landing.
 * awaitStops polls the state of each recorded process until every pending stop has landed or
 * kStopWaitMs has passed. killProcess reuses a kept handle when the start time still matches,
 * sends SIGTERM and SIGCONT, waits up to kExitWaitMs, and falls back to SIGKILL.
 */
#include "ProcessKiller.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "win_prochandle.h"
#include "win_proclist.h"

namespace cmdrun {

void SignalKiller::killProcess(pid_t pid, unsigned long long startTime) {
  std::unique_ptr<win::ProcessHandle> kept;
  auto stopped = _stopped.find(pid);
  if (stopped != _stopped.end()) {
    // The entry is erased even when the start time differs; its handle is then closed, and the pid
    // is opened again below with the start-time check.
    if (stopped->second.startTime == startTime) kept = std::move(stopped->second.handle);
    _stopped.erase(stopped);
  }
  win::ProcessHandle opened;
  win::ProcessHandle& process = kept ? *kept : opened;
  DWORD error = 0;
  if (!kept && !process.open(pid, startTime, &error)) {
    _console.err("Could not kill process with pid. Proces handle is invalid " + std::to_string(error));
    return;
  }
  // SIGTERM stands for the remote thread that calls ExitProcess.
  if (!process.signal(SIGTERM)) {
    _console.err("Unable to create remote thread, will attempt TerminateProcess.");
  } else {
    // A stopped process would hold SIGTERM pending for ever.
    (void)process.signal(SIGCONT);
    _console.out("Successfully created the remote thread to stop the process");
    auto started = std::chrono::steady_clock::now();
    win::ProcessWait result = process.wait(kExitWaitMs);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started).count();
    _console.out("Total wait time was " + std::to_string(waited) + " millis.");
    switch (result) {
      case win::ProcessWait::kEnded:
        _console.out("Process exited before time out.");
        return;
      case win::ProcessWait::kTimedOut:
        _console.err("Timed out waiting for process to exit.");
        break;
      case win::ProcessWait::kFailed:
        _console.out("Unknown state after wait, will attempt TerminateProcess.");
        break;
    }
  }
  // Reached after a failed SIGTERM, a timed-out wait or a failed wait; a process that ended in
  // time has already returned above.
  if (!process.signal(SIGKILL)) _console.err("Could not kill process with pid " + std::to_string(pid));
}

bool SignalKiller::stopProcess(pid_t pid, unsigned long long startTime) {
  auto process = std::make_unique<win::ProcessHandle>();
  if (!process->open(pid, startTime) || !process->signal(SIGSTOP)) return false;
  // When the map is full, the handle is closed as this call returns, but the stop is still
  // recorded for awaitStops.
  if (_stopped.size() < kMaxKeptHandles) _stopped[pid] = Stopped{startTime, std::move(process)};
  _landing.emplace_back(pid, startTime);
  return true;
}

void SignalKiller::awaitStops() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  std::string buffer;
  auto landed = [&buffer](const std::pair<pid_t, unsigned long long>& stop) {
    win::ProcessEntry entry;
    if (!win::readProcessEntry(stop.first, entry, buffer)) return true;  // gone
    // A start time of 0 names no process, so only the pid is checked. Any other mismatch means the
    // stopped process is gone.
    if (stop.second != 0 && entry.startTime != stop.second) return true;  // pid reused
    // T and t are stopped or traced states, and Z and X are ended ones; any other letter means the
    // stop has not taken effect yet.
    return entry.state == 'T' || entry.state == 't' || entry.state == 'Z' || entry.state == 'X';
  };
  for (;;) {
    _landing.erase(std::remove_if(_landing.begin(), _landing.end(), landed), _landing.end());
    if (_landing.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stops still pending at the deadline are dropped, so the next call waits only for stops made
  // after this one.
  _landing.clear();
}

}  // namespace cmdrun
