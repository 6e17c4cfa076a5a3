// Where the hub is and how long a caller waits for it. Internal to the hub
// client library.
#pragma once

#include <netinet/in.h>

namespace vuvi {

struct ClientSettings {
  bool valid = false;        // false when the hub's address could not be resolved
  sockaddr_in hub{};         // the hub port's address
  int replyTimeoutMs = 30000;
};

// The current settings, read on first use.
ClientSettings currentSettings();
// Reads YQZA_DCH_ADDR, YQZA_DCH_PORT and YQZA_DCH_TIMEOUT again.
ClientSettings reloadSettings();

// Makes the next use read the settings again.
void forgetSettings();

// Tests shorten the reply time-out below the setting's whole seconds; 0
// returns to the setting.
void setReplyTimeoutMsForTest(int ms);

}  // namespace vuvi
