/*
 * Turns SIGTERM, SIGINT and optionally SIGHUP into callbacks run on a dedicated thread that waits
 * for them with sigwait. startWatcher blocks the signals in the calling thread before creating the
 * watcher, which inherits that mask, and restores the mask if the thread cannot start. Only one
 * watcher runs at a time; WIN_StopSignalWatcher ends it by setting g_ending and sending it
 * SIGTERM, then joins it.
 */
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
sigset_t g_watched;
std::function<void(int)> g_onStop;
std::function<void()> g_onHangup;

void* watchSignals(void*) {
  for (;;) {
    int sig = 0;
    if (sigwait(&g_watched, &sig) != 0) continue;
    if (g_ending.load()) break;
    // Under WIN_StartSignalWatcher with an empty hangup callback, SIGHUP falls through to onStop.
    if (sig == SIGHUP && g_onHangup) {
      g_onHangup();
    } else {
      g_onStop(sig);
    }
  }
  return nullptr;
}

bool startWatcher(std::function<void(int)> onStop, std::function<void()> onHangup,
                  bool watchHangup) {
  std::lock_guard<std::mutex> hold(g_watchLock);
  if (g_watching || !onStop) return false;
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (watchHangup) sigaddset(&set, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return false;
  g_watched = set;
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

}  // namespace

bool WIN_StartSignalWatcher(std::function<void()> onStop, std::function<void()> onHangup) {
  if (!onStop) return false;
  return startWatcher([stop = std::move(onStop)](int) { stop(); }, std::move(onHangup), true);
}

bool WIN_StartStopSignalWatcher(std::function<void(int)> onStop) {
  return startWatcher(std::move(onStop), nullptr, false);
}

void WIN_StopSignalWatcher() {
  std::lock_guard<std::mutex> hold(g_watchLock);
  if (!g_watching) return;
  g_ending.store(true);
  pthread_kill(g_watcher, SIGTERM);  // wakes sigwait; ignored as g_ending is set
  pthread_join(g_watcher, nullptr);
  g_watching = false;
}
