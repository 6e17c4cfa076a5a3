// A small peer of an agent for end-to-end tests, on the client stubs:
//   agent_peer <address> message <text>     StartAgent on YPZ/YGWCOMMAND
//   agent_peer <address> trace <text>       StartAgent on YPZ/CLACTRMT, CLCMD = text
//   agent_peer <address> table <table> <text>
//   agent_peer <address> register           serves the proxy interface and asks
//                                            the agent to register with it
//   agent_peer <address> hostile            a raw StartAgent whose count lies
//   agent_peer <address> requestlist        SendRequestList with one record
//   agent_peer <address> hugelist           a raw 14-byte request list whose
//                                            count (65535) no body could hold
// Prints "STATUS 0x<hex>" (and "REGISTER node=<n> port=<p>"); exit 0 when the
// call went through, 1 otherwise. Waits at most 10 s for anything.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "OGX_AgentInterface.h"
#include "OGX_ProxyInterface.h"

class OGX_NCS_Thresholds {
 public:
  OGX_NCS_Thresholds_xmit block{1, 0, 78, 0, {}};
};
void OGX_NCS_Thresholds_to_xmit_rep(OGX_NCS_Thresholds* t, OGX_NCS_Thresholds_xmit** xmit) {
  static OGX_NCS_Thresholds empty;
  *xmit = &(t ? t : &empty)->block;
}
void Thresholds_free_xmit_rep(OGX_NCS_Thresholds_xmit*) {}
void OGX_NCS_Instructions_to_xmit_rep(uint8_t* block, uint8_t** xmit) {
  static uint8_t zeros[4];
  *xmit = block ? block : zeros;
}
void Instructions_free_xmit_rep(uint8_t*) {}
void OGX_NCS_Sample_Data_t_from_xmit_rep(uint32_t, OGX_NCS_Sample_xmit*, uint32_t,
                                         OGX_NCS_Sample_Data_t* rows) {
  *rows = OGX_NCS_Sample_Data_t{};
}
void Sample_Data_t_free(OGX_NCS_Sample_Data_t*) {}

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
std::string g_registered;

int32_t onRegister(handle_t, const char* node, const char* affinity, int32_t port, int32_t version,
                   int32_t word) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_registered = std::string("REGISTER node=") + node + " affinity=" + affinity +
                 " port=" + std::to_string(port) + " version=" + std::to_string(version) +
                 " level=" + std::to_string(word);
  g_cv.notify_all();
  return 0;
}
OGX_ProxyManagerEpv g_proxy = {onRegister, nullptr, nullptr, nullptr, nullptr,
                               nullptr,    nullptr, nullptr, nullptr};

uint32_t start(handle_t h, const char* tableName, const std::string& text,
               OGX_NCS_Thresholds* thresholds) {
  OGX_NCS_RequestId id{{1, 0}};
  OGX_NCS_TableId table{};
  strcpy(table.application, "YPZ");
  snprintf(table.table, sizeof table.table, "%s", tableName);
  OGX_NCS_RequestDesc desc{3, 0, ""};
  uint32_t status = 0;
  try {
    QXE1_Frame frame;
    OGX_NCS_StartAgent(h, 0, &id, &table, "", &desc, static_cast<uint16_t>(text.size()),
                       text.c_str(), thresholds ? &thresholds : nullptr, &status);
  } catch (const QXE1_Exception& e) {
    status = e.status();
  }
  if (id.word[0] != 1 || id.word[1] != 0) printf("PAIR %u %u\n", id.word[0], id.word[1]);
  return status;
}

// Sends `n` raw body bytes of operation `op`; the fault's status, or 0.
uint32_t raw(handle_t h, uint32_t op, uint8_t* packet, size_t n) {
  uint8_t reply[1024];
  void* r = nullptr;
  uint32_t length = 0, drep = 0;
  uint8_t freeReply = 0;
  try {
    QXE1_Frame frame;
    status__t st = 0;
    rpc__sar(h, 0, &OGX_AgentInterfaceSpec, op, packet, static_cast<uint32_t>(n), reply,
             sizeof reply, &r, &length, &drep, &freeReply, &st);
    if (freeReply) rpc__free_pkt(r);
  } catch (const QXE1_Exception& e) {
    return e.status();
  }
  return 0;
}

uint32_t hugeList(handle_t h) {
  uint8_t packet[rpc__data_offset + 16] = {};
  uint8_t* b = packet + rpc__data_offset;
  // Empty node name (3 bytes), last index 0 at 4, maximum and count 65535
  // at 8 and 10, then two bytes where the first record would begin.
  const uint16_t all = 0xffff;
  memcpy(b + 8, &all, 2);
  memcpy(b + 10, &all, 2);
  return raw(h, 3, packet, 14);
}

uint32_t requestList(handle_t h) {
  OGX_NCS_RequestList_t record{};
  record.handle[0] = 7;
  strcpy(record.application, "YPZ");
  strcpy(record.table, "YGWCOMMAND");
  try {
    QXE1_Frame frame;
    return SendRequestList(h, "", 0, &record);
  } catch (const QXE1_Exception& e) {
    return e.status();
  }
}

uint32_t hostile(handle_t h) {
  uint8_t packet[rpc__data_offset + 128] = {};
  uint8_t* b = packet + rpc__data_offset;
  size_t n = 36;                       // first word, pair, two empty fixed names
  b[n] = 0, n += 3;                    // empty node name
  n = (n + 3) / 4 * 4 + 8;             // type and second word
  n += 3;                              // empty situation
  n = (n + 1) / 2 * 2;
  uint16_t lying[4] = {3, 2, 40, 0};   // length, maximum 2, count 40
  memcpy(b + n, lying, 6);
  n += 6;
  return raw(h, 0, packet, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: agent_peer <address> message|trace|table|register|hostile|requestlist|hugelist ...\n");
    return 2;
  }
  setenv("YRP_COMM_TIMEOUT", "5", 0);
  socket__addr_t addr;
  uint32_t len = sizeof addr;
  status__t st = 0;
  socket__from_name(0, argv[1], static_cast<uint32_t>(strlen(argv[1])), 0, &addr, &len, &st);
  if (st != 0) {
    fprintf(stderr, "bad address %s\n", argv[1]);
    return 2;
  }
  handle_t h = rpc__bind(&uuid__nil, &addr, len, &st);
  std::string what = argv[2];
  uint32_t status = 0;
  int rc = 0;
  if (what == "message" && argc == 4) {
    status = start(h, "YGWCOMMAND", argv[3], nullptr);
  } else if (what == "table" && argc == 5) {
    status = start(h, argv[3], argv[4], nullptr);
  } else if (what == "trace" && argc == 4) {
    OGX_NCS_Thresholds t;
    t.block = {1, 1, 78, 77, {}};
    uint16_t op = 1;
    memcpy(t.block.entries, &op, 2);
    memcpy(t.block.entries + 2, "CLCMD", 5);
    snprintf(reinterpret_cast<char*>(t.block.entries) + 14, 64, "%s", argv[3]);
    std::string text = "SENDTO(" + std::string(argv[1]) + ")";
    status = start(h, "CLACTRMT", text, &t);
  } else if (what == "register") {
    rpc__register_mgr(&uuid__nil, &OGX_ProxyInterfaceSpec, GetProxyServerEpv(), &g_proxy, &st);
    socket__addr_t mine;
    uint32_t mineLen = sizeof mine;
    rpc__use_family(socket__internet, &mine, &mineLen, &st);
    std::thread listener([] {
      status__t s = 0;
      rpc__listen(2, &s);
    });
    std::string text = "REGISTER_UMSG(ip:127.0.0.1[" +
                       std::to_string(socket__inq_port(&mine, mineLen)) + "])";
    status = start(h, "YGWCOMMAND", text, nullptr);
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_cv.wait_for(lock, std::chrono::seconds(10), [] { return !g_registered.empty(); }))
      printf("%s\n", g_registered.c_str());
    else
      rc = 1;
    lock.unlock();
    YRP_StopListen();
    listener.join();
  } else if (what == "hostile") {
    status = hostile(h);
  } else if (what == "requestlist") {
    status = requestList(h);
  } else if (what == "hugelist") {
    status = hugeList(h);
  } else {
    fprintf(stderr, "unknown command\n");
    return 2;
  }
  printf("STATUS 0x%x\n", status);
  rpc__free_handle(h, &st);
  return rc;
}
