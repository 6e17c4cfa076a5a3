// The host-context anchor and its fake host.
#include <strings.h>

#include <cstring>
#include <mutex>

#include "host_internal.h"
#include "yhb_host.h"

namespace {

// Guards the three globals below; every function in this file locks it before touching them.
std::mutex g_hostMutex;
bool g_installed = false;
YHB_FakeHost g_host;
// The block attach hands out, with fields at the YHB_HOST_* offsets.
unsigned char g_context[YHB_HOST_CONTEXT_SIZE];

// 16 bits, little-endian: 300 is written as 2C 01.
void put16(size_t at, size_t value) {
  g_context[at] = static_cast<unsigned char>(value & 0xff);
  g_context[at + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

// The text is cut to room bytes and followed by a zero byte, so the text area needs room + 1
// bytes.
void putName(size_t lengthAt, size_t textAt, const std::string& name, size_t room) {
  size_t n = std::min(name.size(), room);
  put16(lengthAt, n);
  std::memcpy(g_context + textAt, name.data(), n);
  g_context[textAt + n] = 0;
}

int attach(uint32_t* hostArg, unsigned char** context, int /*zero*/) {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  // Returns 1 unless a fake host is installed and context is non-null. On success the caller gets
  // a pointer to the shared block itself.
  if (!g_installed || !context) return 1;
  if (hostArg) *hostArg = 1;
  *context = g_context;
  return 0;
}

int settingIs(const char* name, const char* value) {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  // Only the VALIDATE setting is known, matched without regard to case; any other name gives 0.
  if (!g_installed || !name || !value || strcasecmp(name, "VALIDATE") != 0) return 0;
  return strcasecmp(g_host.validate.c_str(), value) == 0 ? 1 : 0;
}

}  // namespace

extern "C" {
YHB_HostAnchor _ctx1ab = {attach, settingIs};
}

void YHB_InstallFakeHost(const YHB_FakeHost& host) {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  g_host = host;
  g_installed = true;
  // Zeroed first, so no name from an earlier install survives.
  std::memset(g_context, 0, sizeof(g_context));
  for (int i = 0; i < 4; ++i) g_context[YHB_HOST_FLAGS + i] = static_cast<unsigned char>((host.flags >> (8 * i)) & 0xff);
  size_t n = std::min<size_t>(host.localHub.size(), 64);
  std::memcpy(g_context + YHB_HOST_LOCAL_HUB, host.localHub.data(), n);
  put16(YHB_HOST_LOCAL_HUB_LENGTH, n);
  putName(YHB_HOST_WAREHOUSE_LENGTH, YHB_HOST_ZHX_NAME, host.zhxName, 128);
  size_t count = 0;
  for (const std::string& w : host.warehouses) {
    size_t at = YHB_HOST_WAREHOUSE_STRIDE * count;
    // Stops before a name whose text and zero byte would run past the block. The count records
    // only the names actually written.
    if (YHB_HOST_ZHX_NAME + at + 129 > sizeof(g_context)) break;
    putName(YHB_HOST_WAREHOUSE_LENGTH + at, YHB_HOST_ZHX_NAME + at, w, 128);
    ++count;
  }
  put16(YHB_HOST_WAREHOUSE_COUNT, count);
}

void YHB_RemoveFakeHost() {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  // The block keeps its contents; only attach, settingIs and localHubName start refusing.
  g_installed = false;
}

namespace yhb {
bool localHubName(std::string* name) {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  if (!g_installed) return false;
  *name = g_host.localHub;
  return true;
}
}  // namespace yhb
