#include "win_signal_watch.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>

namespace {

std::mutex g_watchLock;  // guards g_watching and g_watcher
bool g_watching = false;
pthread_t g_watcher;
std::atomic<bool> g_ending{false};
// Written before the watcher starts, read only by it.
std::function<void()> g_onStop;
std::function<void()> g_onHangup;

void watchedSet(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGHUP);
}

void* watchSignals(void*) {
  sigset_t set;
  watchedSet(&set);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (g_ending.load()) break;
    if (sig == SIGHUP && g_onHangup) {
      g_onHangup();
    } else {
      g_onStop();
    }
  }
  return nullptr;
}

}  // namespace

bool WIN_StartSignalWatcher(std::function<void()> onStop, std::function<void()> onHangup) {
  std::lock_guard<std::mutex> hold(g_watchLock);
  if (g_watching || !onStop) return false;
  sigset_t set, old;
  watchedSet(&set);
  if (pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return false;
  g_onStop = std::move(onStop);
  g_onHangup = std::move(onHangup);
  g_ending.store(false);
  if (pthread_create(&g_watcher, nullptr, watchSignals, nullptr) != 0) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return false;
  }
  g_watching = true;
  return true;
}

void WIN_StopSignalWatcher() {
  std::lock_guard<std::mutex> hold(g_watchLock);
  if (!g_watching) return;
  g_ending.store(true);
  pthread_kill(g_watcher, SIGTERM);  // wakes sigwait; ignored as g_ending is set
  pthread_join(g_watcher, nullptr);
  g_watching = false;
}
