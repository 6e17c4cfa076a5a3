/*
 * Tests how socket addresses are read from text, written back as names, given ports, compared and
 * listed by family. The parse and numeric helpers wrap socket__from_name and
 * socket__to_numeric_name, so the table-driven tests can compare status, family, length, name and
 * port in one place. The tests that round-trip text and compare addresses rely on a successful
 * numeric name never holding the port, which comes back separately.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>

#include "yrp.h"
#include "nameResolution.h"

namespace {

// The outcome of one socket__from_name call. The address and length are only meaningful when st is
// 0.
struct Parsed {
  status__t st = 0;
  socket__addr_t addr{};
  uint32_t length = 0;
};

Parsed parse(uint32_t family, const std::string& text, uint32_t port = 0) {
  Parsed p;
  socket__from_name(family, text.c_str(), static_cast<uint32_t>(text.size()), port, &p.addr,
                    &p.length, &p.st);
  return p;
}

// st starts at 1, so the expectation of 0 shows the call actually reported success. length goes in
// as the buffer size and comes back as the name length, which is why the string is built from it
// rather than from a terminator.
std::string numeric(const socket__addr_t& addr, uint32_t* port) {
  char name[100];
  uint32_t length = sizeof(name);
  status__t st = 1;
  socket__to_numeric_name(&addr, socket__addr_len, name, &length, port, &st);
  EXPECT_EQ(0u, st);
  return std::string(name, length);
}

struct TextCase {
  uint32_t family;
  const char* text;
  uint32_t port;
  status__t st;
  uint16_t wantFamily;
  const char* wantName;
  uint32_t wantPort;
};

TEST(AddressText, ReadsFamilyHostAndPort) {
  // The port bound is 65535 whether the port is bracketed or passed as an argument. A '#' marks a
  // dotted numeric host, so "#not.dotted" fails. A non-numeric or unclosed bracket is s_bad_name.
  const TextCase cases[] = {
      {0, "ip:127.0.0.1[1234]", 0, 0, socket__internet, "ip:127.0.0.1", 1234},
      {0, "ip.pipe:127.0.0.1[8]", 0, 0, socket__ip_pipe, "ip.pipe:127.0.0.1", 8},
      {0, "ip:127.0.0.1", 77, 0, socket__internet, "ip:127.0.0.1", 77},
      {0, "ip:#127.0.0.2[5]", 0, 0, socket__internet, "ip:127.0.0.2", 5},
      {0, "ip:localhost[9]", 0, 0, socket__internet, "ip:127.0.0.1", 9},
      {2, "127.0.0.1[65535]", 0, 0, socket__internet, "ip:127.0.0.1", 65535},
      {0, "ip:127.0.0.1[65536]", 0, socket__s_bad_port, 0, nullptr, 0},
      {0, "ip:127.0.0.1", 70000, socket__s_bad_port, 0, nullptr, 0},
      {0, "127.0.0.1[5]", 0, socket__s_bad_name, 0, nullptr, 0},
      {0, "tcp:127.0.0.1[5]", 0, socket__s_bad_family, 0, nullptr, 0},
      {34, "ip:127.0.0.1[5]", 0, socket__s_bad_family, 0, nullptr, 0},
      {0, "ip:#not.dotted[5]", 0, socket__s_bad_name, 0, nullptr, 0},
      {0, "ip:127.0.0.1[x]", 0, socket__s_bad_name, 0, nullptr, 0},
      {0, "ip:127.0.0.1[5", 0, socket__s_bad_name, 0, nullptr, 0},
  };
  bool skipped = false;
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the localhost case depends on the resolver. It is left out where localhost does not
    // resolve, and the rest still run.
    if (strstr(c.text, "localhost") != nullptr && !localhostResolves()) {
      skipped = true;
      continue;
    }
    Parsed p = parse(c.family, c.text, c.port);
    // ASSERT stops at the first wrong status, because the later checks would read an address that
    // was never filled.
    ASSERT_EQ(c.st, p.st);
    if (c.st != 0) continue;
    EXPECT_EQ(c.wantFamily, p.addr.family);
    EXPECT_EQ(socket__addr_len, p.length);
    uint32_t port = 0;
    EXPECT_EQ(c.wantName, numeric(p.addr, &port));
    EXPECT_EQ(c.wantPort, port);
  }
  // Reports a skip rather than a pass when any case was left out.
  if (skipped) GTEST_SKIP() << "localhost does not resolve here (its cases were left out)";
}

TEST(AddressText, NumericTextRoundTrips) {
  // Rebuilding "name[port]" from the output gives back the input exactly, port 0 included.
  for (const char* text : {"ip:127.0.0.1[38213]", "ip.pipe:127.0.0.1[8191]", "ip:10.1.2.3[0]"}) {
    SCOPED_TRACE(text);
    Parsed p = parse(0, text);
    ASSERT_EQ(0u, p.st);
    uint32_t port = 0;
    std::string name = numeric(p.addr, &port);
    EXPECT_EQ(text, name + "[" + std::to_string(port) + "]");
  }
}

TEST(AddressText, NameBufferTooSmallIsRefused) {
  Parsed p = parse(0, "ip.pipe:127.0.0.1[1]");
  char name[8];
  uint32_t length = sizeof(name), port = 0;
  status__t st = 0;
  socket__to_numeric_name(&p.addr, p.length, name, &length, &port, &st);
  EXPECT_EQ(socket__s_bad_length, st);
}

TEST(AddressPorts, SetPortRange) {
  Parsed p = parse(0, "ip:127.0.0.1[1]");
  const struct {
    uint32_t port;
    status__t st;
    uint32_t after;
  } cases[] = {{0, 0, 0}, {65535, 0, 65535}, {65536, socket__s_bad_port, 65535}, {4096, 0, 4096}};
  for (const auto& c : cases) {
    status__t st = 1;
    socket__set_port(&p.addr, p.length, c.port, &st);
    EXPECT_EQ(c.st, st) << c.port;
    EXPECT_EQ(c.after, socket__inq_port(&p.addr, p.length));
  }
}

TEST(AddressPorts, WellKnownIndexOneIsBelow4096) {
  Parsed p = parse(0, "ip.pipe:127.0.0.1[9999]");
  status__t st = 1;
  socket__set_wk_port(&p.addr, p.length, 1, &st);
  EXPECT_EQ(0u, st);
  uint32_t port = socket__inq_port(&p.addr, p.length);
  EXPECT_LT(port, 4096u);
  // Together with the bound above, this shows bits 12 to 15 of the 16-bit port are clear.
  EXPECT_EQ(0xfffu, (port | 0xfff) & 0xffff);
  // Index 7 is outside the accepted well-known indexes.
  socket__set_wk_port(&p.addr, p.length, 7, &st);
  EXPECT_EQ(socket__s_bad_port, st);
}

TEST(AddressPorts, MyNetaddrIsTheBindAddress) {
  socket__addr_t addr;
  uint32_t length = 0;
  status__t st = 1;
  socket__inq_my_netaddr(socket__ip_pipe, &addr, &length, &st);
  ASSERT_EQ(0u, st);
  // The port is preset to 7, so reading back 0 shows the call wrote it.
  uint32_t port = 7;
  EXPECT_EQ("ip.pipe:127.0.0.1", numeric(addr, &port));
  EXPECT_EQ(0u, port);
  socket__inq_my_netaddr(99, &addr, &length, &st);
  EXPECT_EQ(socket__s_bad_family, st);
}

TEST(AddressPorts, NetaddrMadeIntoANamedSocketAddress) {
  // socket__to_name gives the host name rather than the dotted form, so the expected "localhost"
  // needs a working resolver.
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  socket__addr_t net;
  uint32_t netLength = 0;
  status__t st = 1;
  socket__inq_my_netaddr(socket__internet, &net, &netLength, &st);
  ASSERT_EQ(0u, st);
  net.port = htons(99);  // the network address's port is not taken
  socket__addr_t addr;
  uint32_t length = 0;
  // The family comes from the argument and the host from net, giving an ip.pipe address for the
  // local host with port 0.
  socket__set_netaddr(&addr, &length, socket__ip_pipe, &net, netLength, &st);
  ASSERT_EQ(0u, st);
  EXPECT_EQ(socket__addr_len, length);
  char name[100];
  uint32_t nameLength = sizeof name;
  uint32_t port = 7;
  socket__to_name(&addr, length, name, &nameLength, &port, &st);
  ASSERT_EQ(0u, st);
  EXPECT_EQ("ip.pipe:localhost", std::string(name, nameLength));
  EXPECT_EQ(0u, port);
  nameLength = 5;
  socket__to_name(&addr, length, name, &nameLength, &port, &st);
  EXPECT_EQ(socket__s_bad_length, st) << "name buffer too small";
  socket__set_netaddr(&addr, &length, 99, &net, netLength, &st);
  EXPECT_EQ(socket__s_bad_family, st);
  // A network address length of 2 is refused as s_bad_length.
  socket__set_netaddr(&addr, &length, socket__internet, &net, 2, &st);
  EXPECT_EQ(socket__s_bad_length, st);
}

// socket__eq_netaddr compares family and host: the ip and ip.pipe pair differ. socket__eq_port
// adds the port. With flags 0 any pair is equal. With socket__eq_port alone, differing hosts still
// match when the ports do.
TEST(AddressEqual, FlagsChooseWhatIsCompared) {
  const struct {
    const char* a;
    const char* b;
    uint32_t flags;
    bool equal;
  } cases[] = {
      {"ip:127.0.0.1[1]", "ip:127.0.0.1[2]", socket__eq_netaddr, true},
      {"ip:127.0.0.1[1]", "ip:127.0.0.2[1]", socket__eq_netaddr, false},
      {"ip:127.0.0.1[1]", "ip.pipe:127.0.0.1[1]", socket__eq_netaddr, false},
      {"ip:127.0.0.1[1]", "ip:127.0.0.1[2]", socket__eq_netaddr | socket__eq_port, false},
      {"ip:127.0.0.1[1]", "ip:127.0.0.1[1]", socket__eq_netaddr | socket__eq_port, true},
      {"ip:127.0.0.1[1]", "ip:127.0.0.2[2]", 0, true},
      {"ip:127.0.0.1[1]", "ip:127.0.0.2[1]", socket__eq_port, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    Parsed a = parse(0, c.a), b = parse(0, c.b);
    EXPECT_EQ(c.equal, socket__equal(&a.addr, a.length, &b.addr, b.length, c.flags));
  }
}

TEST(Families, DefaultOrderIsIpThenIpPipe) {
  uint32_t families[8], count = 8;
  status__t st = 1;
  // count is the capacity going in and the number written coming out. With room for 1, only the
  // first family is given.
  socket__valid_families(&count, families, &st);
  ASSERT_EQ(0u, st);
  ASSERT_EQ(2u, count);
  EXPECT_EQ(socket__internet, families[0]);
  EXPECT_EQ(socket__ip_pipe, families[1]);
  count = 1;
  socket__valid_families(&count, families, &st);
  EXPECT_EQ(1u, count);
  EXPECT_TRUE(socket__valid_family(socket__ip_pipe));
  EXPECT_FALSE(socket__valid_family(17));
  // The slot numbers of the two families, as used to index an interface spec's well-known ports.
  EXPECT_EQ(2, rpc__family_slot(socket__internet));
  EXPECT_EQ(3, rpc__family_slot(socket__ip_pipe));
}

}  // namespace
