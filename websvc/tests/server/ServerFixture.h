// Shared set-up of the server suites: a temporary web-service directory,
// files in it, and the clean-up of hubs whose listeners a test started.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WSQL_Listeners.h"
#include "WSQL_Server.h"
#include "WebLinkedList.h"

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode keeps line ends exactly as given, so byte-exact comparisons hold; an existing file
// is truncated.
inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Walks the list with LinkedListIter until Next returns null; the cast relies on the list holding
// only WSQL_Hub pointers.
inline std::vector<WSQL_Hub*> hubsOf(websvc::LinkedList* list) {
  std::vector<WSQL_Hub*> out;
  if (list == nullptr) return out;
  websvc::LinkedListIter walk(list);
  while (auto* hub = static_cast<WSQL_Hub*>(walk.Next())) out.push_back(hub);
  return out;
}

// Frees each hub and then the list itself; a null list frees nothing.
inline void deleteHubs(websvc::LinkedList* list) {
  for (WSQL_Hub* hub : hubsOf(list)) delete hub;
  delete list;
}

class WebDirTest : public ::testing::Test {
 protected:
  // Pages live in root/HTML, so files kept beside the web-service directory, such as glb_site.txt,
  // go straight into root.
  void SetUp() override {
    char pattern[] = "/tmp/websvc-server-XXXXXX";
    root = mkdtemp(pattern);
    dir = root + "/HTML";
    ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
    setenv("YSZ_DIRECTORY", dir.c_str(), 1);
    setenv("YWE_HTTP_PORT", "0", 1);
    // Cleared so that values from the outer environment or from an earlier test do not carry over
    // into this one.
    for (const char* name : {"YSZ_HUB_FILE", "YRP_GLBSITES", "YSZ_TASK_NAME", "YSZ_DEFAULTFILE", "YSZ_SERVICEID",
                             "YSZ_SERVICETITLE", "YWE_SERVICEPOINT"})
      unsetenv(name);
    WSQL_FixDirectory();
  }
  void TearDown() override {
    // Listeners are stopped before the directory they serve is removed.
    stopListeners();
    ASSERT_EQ(0, system(("rm -rf " + root).c_str()));
  }

  // Stops the listeners of the running hub list, joins them, deletes the
  // hubs and the list.
  void stopListeners() {
    websvc::LinkedList* list = WSQL_GetHubList();
    if (list == nullptr) return;
    (void)WSQL_YWE_StopServer();
    for (WSQL_Hub* hub : hubsOf(list)) {
      if (WSQL_HubThreadStarted(hub)) {
        pthread_join(*hub->threadSlot(), nullptr);
        WSQL_ForgetHubThread(hub);
      }
    }
    // The running list is cleared before its hubs are freed, so WSQL_GetHubList never hands out
    // freed memory.
    WSQL_SetHubList(nullptr);
    deleteHubs(list);
    // The stop is reset, because a stop still pending makes a later start end at once.
    WSQL_YWE_ResetStop();
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  std::string root, dir;
};
