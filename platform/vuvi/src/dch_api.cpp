// Life of the hub client library and its debug switch.
#include <cstdlib>

#include "client_registry.h"
#include "client_settings.h"
#include "qkv1.h"
#include "qtr1.h"
#include "vuvi.h"

QTR1_UNIT("vuvi", "06.10");

using namespace vuvi;

int DCH_api_init() {
  QTR1_FUNCTION("DCH_api_init");
  // Reads the settings afresh; returns 1 when the hub's address cannot be resolved.
  ClientSettings settings = reloadSettings();
  QTR1_RETURN(settings.valid ? 0 : 1);
}

int DCH_api_destroy() {
  QTR1_FUNCTION("DCH_api_destroy");
  // Each waiter is taken out of its table, woken so a blocked wait returns, and withdrawn from the
  // hub. Then the settings are forgotten, so the next use reads them again.
  for (auto& wait : statusWaits().removeAll()) {
    wait->wake.wake();
    withdrawStatusWait(*wait);
  }
  for (auto& client : dataClients().removeAll()) {
    client->wake.wake();
    withdrawDataClient(*client);
  }
  forgetSettings();
  QTR1_RETURN(0);
}

int QF_Debug() {
  // QF_DEBUG is read once per process; later changes to the environment are not seen.
  static const int level = [] {
    const char* text = QKV1_GetEnv("QF_DEBUG");
    return text != nullptr ? atoi(text) : 0;
  }();
  return level;
}
