/*
 * Reads a script of TAB-separated lines, binds one handle to the given address and runs each line
 * as the proxy client call its first field names, writing one answer line per call. Lines are
 * split by fields, their numbers parsed by number and hex byte fields turned into bytes by unhex
 * before runLine dispatches them. The first line with an unknown keyword or the wrong field count
 * is echoed as an error and ends the run with 2. The handle is freed whether the run ends early or
 * at end of input.
 */
#include "proxy_calls.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "OGX_AgentServer.h"
#include "proxy_client.h"
#include "qxe1.h"

namespace {

// Empty fields are kept and at least one field is always returned, so runLine can read f[0] on any
// line: "a\t\tb" gives three fields and a line with no TAB gives one.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  size_t at = 0;
  for (;;) {
    size_t tab = line.find('\t', at);
    f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return f;
    at = tab + 1;
  }
}

// Base 0 lets a script give decimal, 0x hex or leading-zero octal; text that does not parse gives
// 0 rather than an error.
long long number(const std::string& text) { return strtoll(text.c_str(), nullptr, 0); }

// Each pair of hex digits becomes one byte; an odd trailing digit is dropped, so a five-digit text
// yields two bytes.
std::string unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

// The result is cast to unsigned so a negative result prints as hex, -1 as 0xffffffff; the flush
// lets a process reading the pipe see each answer as soon as its call returns.
void answer(FILE* out, const char* op, uint32_t fault, int32_t result, const std::string& rest = "") {
  fprintf(out, "%s fault=0x%x result=0x%x%s\n", op, fault, static_cast<uint32_t>(result),
          rest.c_str());
  fflush(out);
}

// Prints all five out words, comma-separated, whatever the operation filled in.
std::string outs(const ProxyRegisterEx& x) {
  std::string s = " outs=";
  for (int i = 0; i < 5; ++i) s += (i ? "," : "") + std::to_string(x.out[i]);
  return s;
}

// need(n) holds only when exactly n arguments follow the keyword, so a short or long line falls
// through to the false return and stops the run.
bool runLine(handle_t h, const std::vector<std::string>& f, FILE* out) {
  const std::string& op = f[0];
  auto need = [&](size_t n) { return f.size() == n + 1; };
  int32_t result = 0;
  if (op == "register" && need(5)) {
    // The call gives the proxy's result or a communication status; other
    // faults raise.
    uint32_t fault = 0, st = 0;
    // The frame is set up inside the try; when the call raises, its status is printed as the fault
    // and st stays 0, and QXE1_Allow on the current thread is called before going on, as call in
    // proxy_client does.
    try {
      QXE1_Frame frame;
      st = OGX_NcsCallProxyRegister(h, f[1].c_str(), f[2].c_str(), int32_t(number(f[3])),
                                    int32_t(number(f[4])), int32_t(number(f[5])));
    } catch (const QXE1_Exception& e) {
      QXE1_Allow(QXE1_Thread());
      fault = e.status();
    }
    answer(out, "register", fault, int32_t(st));
  } else if (op == "subnode" && need(4)) {
    // ProxySubnodes fills the defaults, then the script's length field and raw list bytes replace
    // its list, so a length that disagrees with the byte count is sent as given.
    ProxySubnodeCall c = ProxySubnodes(f[1], "", f[2]);
    c.listLength = static_cast<int16_t>(number(f[3]));
    c.list = unhex(f[4]);
    uint32_t fault = ProxyCallRegisterSubnode(h, c, &result);
    answer(out, "subnode", fault, result);
  } else if (op == "lookup" && need(2)) {
    int32_t cursor = int32_t(number(f[1]));
    // Preset to -1 so a lookup that returns no reply still prints a defined last value.
    int16_t last = -1;
    std::vector<ProxyNodeEntry> entries;
    uint32_t fault = ProxyCallNodeLookup(h, &cursor, int16_t(number(f[2])), &last, &entries,
                                         &result);
    std::string rest = " cursor=" + std::to_string(cursor) + " last=" + std::to_string(last) +
                       " entries=";
    for (const auto& e : entries) rest += e.node + "/" + std::to_string(e.level) + ",";
    answer(out, "lookup", fault, result, rest);
  } else if (op == "stopped" && need(3)) {
    uint32_t fault = ProxyCallStopped(h, uint32_t(number(f[1])), uint32_t(number(f[2])),
                                      int32_t(number(f[3])), &result);
    answer(out, "stopped", fault, result);
  } else if (op == "sample" && need(5)) {
    uint32_t fault =
        ProxyCallSample(h, uint32_t(number(f[1])), uint32_t(number(f[2])), int32_t(number(f[3])),
                        int32_t(number(f[4])), uint16_t(number(f[5])), 'r', &result);
    answer(out, "sample", fault, result);
  } else if ((op == "registerex" || op == "registerexv1") && need(3)) {
    ProxyRegisterEx x;
    x.node = f[1];
    x.port = int32_t(number(f[2]));
    x.situations = int32_t(number(f[3]));
    // Operation 8 sends the two-byte work area "ab" instead of the default "q"; s1 and s2 are
    // printed only for operation 5, the only one that reads them back.
    bool v1 = op == "registerexv1";
    if (v1) x.bytes = "ab";
    uint32_t fault = v1 ? ProxyCallRegisterExV1(h, &x, &result) : ProxyCallRegisterEx(h, &x, &result);
    std::string rest = outs(x);
    if (!v1) rest += " s1=" + std::to_string(x.s1) + " s2=" + std::to_string(x.s2);
    std::string hex;
    char two[3];
    // The returned bytes are printed as two lowercase hex digits each.
    for (unsigned char b : x.bytes) snprintf(two, sizeof two, "%02x", b), hex += two;
    rest += " bytes=" + hex;
    answer(out, op.c_str(), fault, result, rest);
  } else if (op == "requestlist" && need(2)) {
    uint32_t fault = ProxyCallRequestList(h, uint32_t(number(f[1])), f[2], &result);
    answer(out, "requestlist", fault, result);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The result is 0 when every line ran, 2 for an address that does not bind or a line runLine
// refuses.
int RunProxyCalls(const std::string& address, FILE* script, FILE* out) {
  handle_t h = ProxyClientBind(address);
  if (h == nullptr) {
    fprintf(out, "ERROR address %s\n", address.c_str());
    return 2;
  }
  int rc = 0;
  char buffer[8192];
  while (fgets(buffer, sizeof buffer, script)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    if (!runLine(h, fields(line), out)) {
      fprintf(out, "ERROR line %s\n", line.c_str());
      rc = 2;
      break;
    }
  }
  status__t st = 0;
  // Freed on both the normal and the early-stop path before returning.
  rpc__free_handle(h, &st);
  return rc;
}
