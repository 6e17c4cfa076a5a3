// The bindings on their own: names and affinities cut to their fields, the
// internationalisation bit, the patch level, the address texts and the
// comparison with a caller's address.
#include <gtest/gtest.h>

#include <string>

#include "RPCBind.h"
#include "RegBind.h"
#include "reg_test_util.h"

namespace {

// The node field keeps 127 characters and the affinity 43, so inputs of 200 and 60 come back cut
// to those lengths; the subnode's product keeps 8 characters and its version text 10.
TEST(RegBind, NamesAndAffinitiesAreCutToTheirFields) {
  std::string node(200, 'n'), affinity(60, 'a');
  RegBindRef b(new HostBind(node.c_str()));
  EXPECT_EQ(std::string(127, 'n'), b->node());
  RegBindRef s(new SubnodeBind("sub", node.c_str(), affinity.c_str(), "PRODUCT-LONG",
                               "VERSION-TEXT-LONG", 3));
  EXPECT_EQ(std::string(127, 'n'), s->parent());
  EXPECT_EQ(std::string(43, 'a'), s->affinity());
  auto* sub = static_cast<SubnodeBind*>(s.get());
  EXPECT_STREQ("PRODUCT-", sub->product());
  EXPECT_STREQ("VERSION-TE", sub->versionText());
  // A subnode reports version 0, and its last constructor argument becomes its level; a host
  // binding has level 0 and an empty affinity.
  EXPECT_EQ(0, s->version());
  EXPECT_EQ(3, s->level());
  EXPECT_EQ(0, b->level());
  EXPECT_STREQ("", b->affinity());
}

// Only the character at index 39 decides: '8' and 'F' set the bit, '7' does not, and an empty or
// 39-character affinity, too short to reach index 39, counts as not internationalised.
TEST(RegBind, InternationalisedFromTheAffinitysFeatureBit) {
  // The feature's digit '8' sits at position 39.
  std::string with(43, '0'), without(43, '0'), more(43, '0');
  with[39] = '8';
  more[39] = 'F';  // value 15: every bit of 8 and more
  without[39] = '7';
  struct Case {
    std::string affinity;
    bool expected;
  } cases[] = {{with, true}, {more, true}, {without, false}, {"", false},
               {std::string(39, '0'), false}};
  for (const Case& c : cases) {
    // A fresh capture per case, so each case matches only the line written for its own binding;
    // the negative line also echoes the affinity in angle brackets.
    TraceCapture trace;
    RegBindRef b(new SubnodeBind("N1", "P", c.affinity.c_str(), "", "", 0));
    EXPECT_EQ(c.expected, b->internationalised()) << c.affinity;
    std::string line = c.expected
                           ? "*INFO: Registering entity N1 is internationalized."
                           : "*INFO: Registering entity N1 is NOT internationalized. <" +
                                 c.affinity + ">";
    EXPECT_TRUE(trace.saw(line)) << trace.all();
  }
}

// The patch field holds at most 64 characters. 64 are kept and traced. 65 are refused with two
// trace lines, and the binding is still built with an empty patch.
TEST(RPCBind, PatchLevelOf64IsKeptAnd65Refused) {
  std::string p64(64, 'p'), p65(65, 'q');
  {
    TraceCapture trace;
    RegBindRef b(newRpc("N", "ip:127.0.0.1[4000]", 1, 1, "", p64.c_str()));
    char buffer[80];
    EXPECT_EQ(0, b->PatchLevel(buffer, sizeof buffer));
    EXPECT_EQ(p64, buffer);
    EXPECT_TRUE(trace.saw("Setting patch level to \"" + p64 + "\"")) << trace.all();
    // A buffer of 64 bytes cannot hold 64 characters and the terminator.
    EXPECT_EQ(1, b->PatchLevel(buffer, 64));
    EXPECT_STREQ("", buffer);
    EXPECT_TRUE(trace.saw("Input buffer of 64 bytes is too small!"));
    EXPECT_EQ(1, b->PatchLevel(nullptr, 10));
    EXPECT_TRUE(trace.saw("Input parm is invalid!"));
  }
  TraceCapture trace;
  RegBindRef b(newRpc("N", "ip:127.0.0.1[4000]", 1, 1, "", p65.c_str()));
  char buffer[80] = "x";
  // The refused patch still gives 0 and writes an empty string over the "x" the buffer started
  // with.
  EXPECT_EQ(0, b->PatchLevel(buffer, sizeof buffer));
  EXPECT_STREQ("", buffer);
  EXPECT_TRUE(trace.saw("Input patch level string too large! \"" + p65 + "\"")) << trace.all();
  EXPECT_TRUE(trace.saw("Max length is 64 bytes, input string is 65 bytes!"));
}

// NodeHostName gives only the host, while NodeAddress gives the whole family:host[port] text.
TEST(RPCBind, AddressTextsOfTheNode) {
  RegBindRef b(newRpc("N", "ip:127.0.0.1[4321]"));
  EXPECT_EQ(1, b->ownStatus());  // bound
  char text[64];
  EXPECT_EQ(0, b->NodeHostName(text, sizeof text));
  EXPECT_STREQ("127.0.0.1", text);
  EXPECT_EQ(0, b->NodeAddress(text, sizeof text));
  EXPECT_STREQ("ip:127.0.0.1[4321]", text);
  TraceCapture trace;
  EXPECT_EQ(1, b->NodeAddress(text, 15));
  EXPECT_TRUE(trace.saw("Not enough space to add port, passed 15 need 19.")) << trace.all();

  // An address the run time cannot bind: no handle, status 0.
  socket__addr_t bogus{};
  // The constructor cannot bind family 99, yet the binding is still built with no handle and
  // status 0, and host-name lookups on it fail.
  bogus.family = 99;
  RegBindRef bad(new RPCBind("B", 0, 0, "", &bogus, socket__addr_len, nullptr));
  EXPECT_EQ(nullptr, static_cast<RPCBind*>(bad.get())->handle());
  EXPECT_EQ(0, bad->ownStatus());
  EXPECT_NE(0, bad->NodeHostName(text, sizeof text));
}

// CompareBinding gives 1 when the caller's handle is on the binding's host, even at another port,
// 0 for another host, and 4 for a null handle.
TEST(RPCBind, CompareBindingWithTheCallersAddress) {
  RegBindRef b(newRpc("N", "ip:127.0.0.1[4000]"));
  auto* rpc = static_cast<RPCBind*>(b.get());
  // A client handle answers with its bound address: same host, other port.
  TestAddress same("ip:127.0.0.1[5000]"), other("ip:127.0.0.2[4000]");
  status__t st = 0;
  // The handles are made with the nil object UUID and freed by the test at the end.
  handle_t h1 = rpc__bind(&uuid__nil, &same.addr, same.length, &st);
  handle_t h2 = rpc__bind(&uuid__nil, &other.addr, other.length, &st);
  EXPECT_EQ(1, rpc->CompareBinding(h1));
  EXPECT_EQ(0, rpc->CompareBinding(h2));
  EXPECT_EQ(4, rpc->CompareBinding(nullptr));
  rpc__free_handle(h1, &st);
  rpc__free_handle(h2, &st);
}

}  // namespace
