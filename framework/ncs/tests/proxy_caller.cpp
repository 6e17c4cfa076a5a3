// Calls one operation of the proxy interface with a raw body, for the proxy
// server tests: proxy_caller <address> <operation> <label> x<body in hex>.
// Prints "REPLY <hex>" or "FAULT 0x<status>"; exit 0 either way, 2 on usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OGX_ProxyInterface.h"
#include "yrp_test.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: proxy_caller <address> <operation> <label> <hex body>\n");
    return 2;
  }
  setenv("YRP_COMM_TIMEOUT", "5", 0);
  socket__addr_t addr;
  uint32_t len = sizeof addr;
  status__t st = 0;
  socket__from_name(0, argv[1], static_cast<uint32_t>(strlen(argv[1])), 0, &addr, &len, &st);
  if (st != 0) return 2;
  handle_t h = rpc__bind(&uuid__nil, &addr, len, &st);
  uint32_t op = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
  YRP_TestSetSendLabel(h, static_cast<uint32_t>(strtoul(argv[3], nullptr, 0)));
  std::string hex = argv[4];
  if (!hex.empty() && hex[0] == 'x') hex.erase(0, 1);  // "x" keeps an empty body an argument
  std::vector<uint8_t> packet(rpc__data_offset + hex.size() / 2 + 1);
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    packet[rpc__data_offset + i / 2] = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
  uint8_t replyBuf[1024];
  void* reply = nullptr;
  uint32_t replyLength = 0, drep = 0;
  uint8_t freeReply = 0;
  try {
    QXE1_Frame frame;
    rpc__sar(h, 0, &OGX_ProxyInterfaceSpec, op, packet.data(),
             static_cast<uint32_t>(hex.size() / 2), replyBuf, sizeof replyBuf, &reply,
             &replyLength, &drep, &freeReply, &st);
    printf("REPLY ");
    const uint8_t* b = static_cast<uint8_t*>(reply) + rpc__data_offset;
    for (uint32_t i = 0; i < replyLength; ++i) printf("%02x", b[i]);
    printf("\n");
    if (freeReply) rpc__free_pkt(reply);
  } catch (const QXE1_Exception& e) {
    printf("FAULT 0x%x\n", e.status());
  }
  rpc__free_handle(h, &st);
  return 0;
}
