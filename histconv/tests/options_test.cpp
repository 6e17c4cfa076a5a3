/*
 * Checks how parseOptions turns a command line into Options and which command lines it refuses,
 * with the exact text it prints. The parse helper builds a real argv with the program name first,
 * and captures whatever parseOptions writes to its output stream. It returns the success flag, the
 * filled Options and the printed text together, so each case can check all three. The cases cover
 * paths filled in from the source path, flags and the delimiter, the delimiter and path length
 * limits, and the three-digit form of currentDayOfYear.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <vector>

#include "HistconvTestSupport.h"

namespace histconv {
namespace {

using testing::CapturedOutput;

// The usage text printed after an unknown option and alone for command lines with a missing or
// extra argument.
const std::string kUsage =
    "USAGE : ygwrloff [-h] [-g] [-d delimitor] [-m meta-file] [-r rename-source-file-to] "
    "[-o output-file] {-s source-file | source-file} \n";

struct Parsed {
  bool ok;
  Options options;
  std::string messages;
};

// args is taken by value, so the program name can be put in front without changing the caller's
// vector.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "ygwrloff");
  std::vector<const char*> argv;
  // The pointers point into args, which lives until parse returns, so they stay valid for the
  // whole parseOptions call.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  CapturedOutput out;
  Parsed parsed;
  // "045" is the suffix that the default output path ends with, as hist.045 in the cases shows.
  parsed.ok =
      parseOptions(static_cast<int>(argv.size()), argv.data(), "045", parsed.options, out.file());
  parsed.messages = out.text();
  return parsed;
}

TEST(OptionsTest, SourceFillsTheOtherPathsLeftEmpty) {
  struct Case {
    std::vector<std::string> args;
    std::string meta, renameTo, output;
  };
  // The defaults are the source path plus .hdr, .old and the suffix. An explicit -m counts whether
  // it comes before or after -s, and upper-case option letters work like lower-case ones.
  const std::vector<Case> cases = {
      {{"hist"}, "hist.hdr", "hist.old", "hist.045"},
      {{"-s", "hist"}, "hist.hdr", "hist.old", "hist.045"},
      {{"-m", "x", "-s", "hist"}, "x", "hist.old", "hist.045"},
      {{"-s", "hist", "-m", "x"}, "x", "hist.old", "hist.045"},
      {{"-r", "moved", "-O", "out", "-S", "hist"}, "hist.hdr", "moved", "out"},
      {{"-M", "m", "-R", "r", "-o", "o", "hist"}, "m", "r", "o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " ...");
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << p.messages;
    EXPECT_EQ(p.options.source, "hist");
    EXPECT_EQ(p.options.metaFile, c.meta);
    EXPECT_EQ(p.options.renameTo, c.renameTo);
    EXPECT_EQ(p.options.output, c.output);
    EXPECT_EQ(p.messages, "");
  }
}

TEST(OptionsTest, FlagsAndDelimiter) {
  // Without flags the header is off, names are cut, and the delimiter is a single tab.
  Parsed defaults = parse({"hist"});
  ASSERT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.options.delimiter, "\t");
  EXPECT_FALSE(defaults.options.header);
  EXPECT_TRUE(defaults.options.cutNames);

  Parsed set = parse({"-H", "-G", "-d", ",;", "-s", "hist"});
  ASSERT_TRUE(set.ok) << set.messages;
  EXPECT_EQ(set.options.delimiter, ",;");
  EXPECT_TRUE(set.options.header);
  EXPECT_FALSE(set.options.cutNames);

  // Five characters is the longest delimiter accepted; six are refused in RefusedCommandLines.
  Parsed five = parse({"-d", "12345", "hist"});
  ASSERT_TRUE(five.ok);
  EXPECT_EQ(five.options.delimiter, "12345");

  // One argument may follow a bare source path.
  Parsed after = parse({"hist", "-h"});
  ASSERT_TRUE(after.ok);
  EXPECT_TRUE(after.options.header);
}

TEST(OptionsTest, RefusedCommandLines) {
  // One character over the limit; the same length is refused after -s, -m, -r or -o and as a bare
  // path, with a slightly different message for the bare path.
  const std::string longPath(kMaxPathLength + 1, 'p');
  struct Case {
    std::vector<std::string> args;
    std::string messages;
  };
  // An option that lacks its argument, a missing source, or a second argument after a bare source
  // prints only the usage. An unknown option first names itself.
  const std::vector<Case> cases = {
      {{"-d", "abcdef", "hist"}, "abcdef : Delimitor is too long\n"},
      {{"-x", "hist"}, "Unknown option:-x\n" + kUsage},
      {{"hist", "-m"}, kUsage},
      {{"-s"}, kUsage},
      {{"-h"}, kUsage},
      {{"hist", "-h", "-g"}, kUsage},
      {{"-s", longPath}, longPath + " : Path name too long\n"},
      {{"-m", longPath, "hist"}, longPath + " : Path name too long\n"},
      {{"-r", longPath, "hist"}, longPath + " : Path name too long\n"},
      {{"-o", longPath, "hist"}, longPath + " : Path name too long\n"},
      {{longPath}, longPath + " : Path name is too long\n"},
  };
  for (const Case& c : cases) {
    // Only the first ten characters go into the trace, so the long path does not flood failure
    // output.
    SCOPED_TRACE(c.args.front().substr(0, 10));
    Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.messages, c.messages);
  }
  // Exactly the limit is accepted.
  const std::string limit(kMaxPathLength, 'p');
  EXPECT_TRUE(parse({"-s", limit}).ok);
}

TEST(OptionsTest, DayOfYearHasThreeDigits) {
  // A day of the year printed with three digits, so early days keep leading zeros, for example
  // 045.
  const std::string day = currentDayOfYear();
  ASSERT_EQ(day.size(), 3u);
  const int value = std::stoi(day);
  EXPECT_GE(value, 1);
  EXPECT_LE(value, 366);
}

}  // namespace
}  // namespace histconv
