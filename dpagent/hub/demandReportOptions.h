// Demand-report options that wait for the sample-registry entry of their
// source, and the wake-up that brings them back to the hub's dispatcher.
//
// A provider may set the option before the agent has made the entry (the
// entry is made only after definition requests that queue behind the same
// dispatcher). The hub remembers such an option; when the registry makes
// an entry (samplesList's online hook, on an agent thread) every hub with
// remembered options is woken by a datagram on its own port, and its
// dispatcher applies the options whose entries now exist and sends their
// results messages. The wake-up carries no authority: it only makes the
// dispatcher look again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One remembered option. Names as the results message carries them: the
// application name, its upper-cased key, the upper-cased group and the
// source name after the instance prefix.
struct demandReportPending {
  std::string applName, applKey, attrGroup, sourceName;
  int16_t option;
};

// Per hub. Everything but the wake-up table is used on the dispatcher
// thread only.
class demandReportOptions {
 public:
  enum { kMaxPending = 1024 };

  demandReportOptions() = default;
  // Stops waking for this hub.
  ~demandReportOptions();

  demandReportOptions(const demandReportOptions&) = delete;
  demandReportOptions& operator=(const demandReportOptions&) = delete;

  // Remembers an option and asks to be woken at the hub's UDP port (host
  // byte order) when an entry is made. False when kMaxPending are held.
  bool remember(const demandReportPending& option, uint16_t hubPort);
  // Forgets the option at `index`; with none left, stops the wake-ups.
  void forget(size_t index);
  const std::vector<demandReportPending>& pending() const { return _pending; }

  // Whether a request's first field (code, value) is this process's wake-up.
  static bool isWakeUp(uint16_t code, const char* value, int length);
  // The samplesList online hook: wakes every hub that remembers an option.
  static void entryMade(const char* applKey, const char* attrGroup, const char* sourceName);

 private:
  std::vector<demandReportPending> _pending;
};
