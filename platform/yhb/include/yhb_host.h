// The hosting hub server's context, reached through the anchor `_ctx1ab`
// that the SQL base library exports.
//
// Without a host the attach operation fails. A test installs a fake host, an
// in-process stand-in that fills a host context and answers the setting
// query; the local path "QY/DS:{...}" then reaches the fake host's local hub
// (the back end's hub whose node is `localHub`).
//
// Host context layout (little-endian):
//   4        flag word (bits 0x100 and 0x010: the local hub is compatible)
//   8        local hub name, up to 64 bytes; its length in the word at 72
//   88       16-bit warehouse count
//   100+140i 16-bit length of warehouse name i; its text at 102+140i
//   102      the ZHX name text (zero terminated; warehouse 0's slot)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct YHB_HostAnchor {
  // Fills `*context` with the host's context; 0 on success.
  int (*attach)(uint32_t* hostArg, unsigned char** context, int zero);
  // 1 when the host's setting `name` equals `value` (ignoring case), else 0.
  int (*settingIs)(const char* name, const char* value);
};

extern "C" YHB_HostAnchor _ctx1ab;

enum : size_t {
  YHB_HOST_FLAGS = 4,
  YHB_HOST_LOCAL_HUB = 8,
  YHB_HOST_LOCAL_HUB_LENGTH = 72,
  YHB_HOST_WAREHOUSE_COUNT = 88,
  YHB_HOST_WAREHOUSE_LENGTH = 100,
  YHB_HOST_ZHX_NAME = 102,
  YHB_HOST_WAREHOUSE_STRIDE = 140,
  YHB_HOST_CONTEXT_SIZE = 4096,
};

struct YHB_FakeHost {
  uint32_t flags = 0;
  std::string localHub;                 // the local hub's node name
  std::string zhxName;                  // the host's ZHX name
  std::string validate = "NO";          // the VALIDATE setting
  std::vector<std::string> warehouses;  // the first, if any, is the ZHX name
};

// Installs the fake host (replacing one before); attach then succeeds.
void YHB_InstallFakeHost(const YHB_FakeHost& host);
void YHB_RemoveFakeHost();
