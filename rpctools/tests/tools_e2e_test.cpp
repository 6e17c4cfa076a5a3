// yrpuuid and yrpmstc as a user runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Program.h"

namespace {

// 12 lower-case hex digits, then eight times "." and two of them.
bool isUuidText(const std::string& t) {
  // Only lower-case hex digits pass, so upper-case output from the tool would fail this check.
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  // The length must be 36: 12 digits, then eight groups of a dot and two digits.
  if (t.size() != 12 + 8 * 3) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    // Dots fall at 12, 15, 18 … 33. For example, i = 15 gives (15 - 12) % 3 == 0, so a dot is
    // expected there, while i = 16 must be a hex digit.
    bool dot = i >= 12 && (i - 12) % 3 == 0;
    if (dot ? t[i] != '.' : !hex(t[i])) return false;
  }
  return true;
}

// The eleven fields of a UUID (time high, time low, reserved, family, seven
// host bytes) as each form shows them.
using Fields = std::vector<unsigned long>;

// Splits the text into the same eleven fields as the initialisers: characters 0–7 are time high,
// 8–11 are time low, then a 0 for reserved. The loop starts at 13, just past the first dot, and
// steps 3 per group. On 36 characters it reads at 13, 16 … 34, which gives family plus seven host
// bytes.
Fields fromText(const std::string& t) {
  Fields f;
  f.push_back(std::stoul(t.substr(0, 8), nullptr, 16));
  f.push_back(std::stoul(t.substr(8, 4), nullptr, 16));
  f.push_back(0);  // the text leaves the reserved field out
  for (size_t at = 13; at + 2 <= t.size(); at += 3) f.push_back(std::stoul(t.substr(at, 2), nullptr, 16));
  return f;
}

// Every number after `prefix` in `text`, in order.
Fields numbersAfter(const std::string& text, const std::string& prefix) {
  Fields f;
  // The search restarts at at + 1 and stoul stops at the first non-hex character. Neither 'x' nor
  // '#' is a hex digit, so no value can hide another prefix.
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    f.push_back(std::stoul(text.substr(at + prefix.size()), nullptr, 16));
  return f;
}

// Returns an empty string when either marker is missing. The caller's checks then fail on the
// empty text instead of throwing.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  size_t a = text.find(from);
  if (a == std::string::npos) return "";
  a += from.size();
  size_t b = text.find(to, a);
  return b == std::string::npos ? "" : text.substr(a, b - a);
}

TEST(Uuid, NoArgumentPrintsOneText) {
  Finished r = runToEnd(YRPUUID, {});
  EXPECT_EQ(0, r.status);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ('\n', r.out.back());
  // Drops the trailing line feed checked above.
  std::string text = r.out.substr(0, r.out.size() - 1);
  EXPECT_TRUE(isUuidText(text)) << text;
  EXPECT_EQ("", r.err);
  // Family 2 and a new time each run.
  EXPECT_EQ(2u, fromText(text)[3]);
  // The second run must print different text.
  Finished again = runToEnd(YRPUUID, {});
  EXPECT_NE(r.out, again.out);
}

// Each of the four options prints once, in the order given, all from the same generated UUID.
TEST(Uuid, SkeletonsAndInitialisersCarryTheSameUuid) {
  Finished r = runToEnd(YRPUUID, {"-p", "-c", "-C", "-P"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  std::string pascal = between(r.out, "%pascal\n[\nuuid(", "),\nversion(1)\n]\ninterface INTERFACENAME;\n\nend;\n");
  // The C skeleton is located first so that the ASSERT stops the test when it is absent.
  size_t cAt = r.out.find("%c\n[\nuuid(");
  ASSERT_NE(std::string::npos, cAt);
  std::string c = between(r.out.substr(cAt), "%c\n[\nuuid(", "),\nversion(1)\n]\ninterface INTERFACENAME {\n\n}\n");
  ASSERT_TRUE(isUuidText(pascal)) << r.out;
  EXPECT_EQ(pascal, c);
  Fields expected = fromText(pascal);

  // The end marker "} };\n" closes the host braces and the initialiser together. The captured text
  // therefore holds all eleven numbers, including the reserved 0x0000 that fromText supplies as 0.
  std::string cInit = between(r.out, "= { ", "} };\n");
  Fields cFields = numbersAfter(cInit, "0x");
  EXPECT_EQ(expected, cFields) << cInit;
  // Checks the zero-padded widths: eight digits for time high, four for time low, reserved 0x0000
  // and family 0x02.
  EXPECT_NE(std::string::npos, r.out.find("= { 0x" + pascal.substr(0, 8) + ",\n    0x" + pascal.substr(8, 4) +
                                         ",\n    0x0000,\n    0x02,\n    {0x"));

  std::string pInit = between(r.out, ":= [\n", "    ]\n");
  // "16#" occurs once per field, eleven times in all.
  Fields pFields = numbersAfter(pInit, "16#");
  EXPECT_EQ(expected, pFields) << pInit;
  for (const char* name : {"time_high := 16#", "time_low := 16#", "reserved := 16#",
                           "family := chr(16#", "host := [chr(16#"})
    EXPECT_NE(std::string::npos, pInit.find(name)) << name;
}

// Each case, including an abbreviation or one followed by another option (even an unknown one),
// must print only the banner.
TEST(Uuid, VersionPrintsTheBannerAndEndsAtOnce) {
  const std::vector<std::vector<std::string>> cases = {
      {"-v"}, {"-ver"}, {"-version"}, {"-v", "-p"}, {"-version", "-x"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Finished r = runToEnd(YRPUUID, args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("uuid_gen/nck version 1.5.1\n", r.out);
    EXPECT_EQ("", r.err);
  }
}

TEST(Uuid, UnknownArgumentPrintsOnlyTheUsage) {
  // The unknown option comes first, so stdout stays empty, yet the status is still 0.
  Finished r = runToEnd(YRPUUID, {"-x", "-t"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("usage: yrpuuid {[-p -c -P -C -t] | [-v[ersion]]}\n", r.err);
  // Arguments before the unknown one are still handled.
  Finished t = runToEnd(YRPUUID, {"-t", "-q", "-p"});
  EXPECT_EQ(0, t.status);
  EXPECT_TRUE(isUuidText(t.out.substr(0, t.out.size() - 1))) << t.out;
  EXPECT_EQ("usage: yrpuuid {[-p -c -P -C -t] | [-v[ersion]]}\n", t.err);
}

TEST(StatusTranslator, CodesAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // The suffix shared by every refused code.
  const std::string notValid = " does not appear to be a valid hex status code\n";
  const Case cases[] = {
      {{"1c000007"}, 0, "invalid array bound\n", ""},
      {{"1c010015"}, 0, "string too long\n", ""},
      {{"0x1C010015", "ignored"}, 0, "string too long\n", ""},
      {{"0"}, 0, "success\n", ""},
      {{"12345678"}, 0, "unknown status code 0x12345678\n", ""},
      // What ygwmesg prints when an agent refuses a trace command.
      {{"21020001"}, 0,
       "agent: request not supported (unknown command, table, or trace words that are not trace "
       "masks)\n",
       ""},
      {{"210100d6"}, 0, "RPC registry: registration not found\n", ""},
      {{"--help"}, 1, "", "(yrpmstc) usage: yrpmstc <hex status code>\n"},
      {{"-h"}, 1, "", "(yrpmstc) usage: yrpmstc <hex status code>\n"},
      {{"zz"}, 1, "", "(yrpmstc) \"zz\"" + notValid},
      {{"12zz"}, 1, "", "(yrpmstc) \"12zz\"" + notValid},
      {{"0x1c010015 "}, 1, "", "(yrpmstc) \"0x1c010015 \"" + notValid},
      {{"1ffffffff"}, 1, "", "(yrpmstc) \"1ffffffff\"" + notValid},
      {{"-1"}, 1, "", "(yrpmstc) \"-1\"" + notValid},
      {{}, 1, "", "(yrpmstc) usage: yrpmstc <hex status code>\n"},
  };
  // Status, stdout and stderr are compared exactly for each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    Finished r = runToEnd(YRPMSTC, c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

}  // namespace
