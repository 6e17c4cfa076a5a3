// The message command's option parser: the record it fills and the texts it
// traces, one row per command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MessageCommand.h"
#include "qtr1.h"

namespace {

// One row of the table: args follow the program name, environment sets or unsets QYOGX_AGENT_SOCK
// before the call, and result is what parseArgs must return; the text, table, forNode and address
// fields are checked only when result is 0, and traced only when it is not.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;  // after the program name
  const char* environment;        // QYOGX_AGENT_SOCK, null: unset
  int result;
  std::string text;  // accepted rows only
  std::string table;
  // Repeated -f values appear joined with no separator, so "node1" then "node2" give "node1node2".
  std::string forNode;
  std::string address;
  std::string traced;  // refusals: the line traced
};

// Rows are shown by name in test output.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Builds the long arguments the limit rows need, e.g. repeat('n', 40) for a for-node the parser
// cuts to 32.
std::string repeat(char c, size_t n) { return std::string(n, c); }

// "MESSAGE(message=" + text + ")" and the shortest trailer "SENDTO()" fill
// the 4096 characters exactly at this message length.
const size_t kLongestMessage = 4096 - strlen("MESSAGE(message=)SENDTO()");

// Rows are grouped by kind: accepted option mixes, per-field length cuts, refusals, trace commands
// and address sources. In all_pairs_cut_to_limits, category and severity are cut from 20 to 16,
// sitname from 40 to 34, originnode from 40 to 32, table from 30 to 25 and timestamp from 20 to
// 16. kLongestMessage is 4096 - 25 = 4071; one character more, or a full 4096, is refused.
std::vector<ParseCase> parseCases() {
  // Most rows pass this address with -h, and accepted rows expect it in the record unchanged.
  const char* addr = "ip:127.0.0.1[1234]";
  return {
      {"pairs_and_message", {"-h", addr, "-c", "cat", "-s", "sev", "hello"}, nullptr, 0,
       "MESSAGE(category=cat;severity=sev;message=hello)", "YGWCOMMAND", "", addr, ""},
      {"lone_message", {"-h", addr, "hello"}, nullptr, 0, "MESSAGE(message=hello)",
       "YGWCOMMAND", "", addr, ""},
      {"value_option_last", {"-h", addr, "-s", "sev", "-c"}, nullptr, 0,
       "MESSAGE(severity=sev;", "YGWCOMMAND", "", addr, ""},
      {"pair_without_message", {"-h", addr, "-c", "cat"}, nullptr, 0, "MESSAGE(category=cat",
       "YGWCOMMAND", "", addr, ""},
      {"two_categories", {"-h", addr, "-c", "a", "-c", "b", "m"}, nullptr, 0,
       "MESSAGE(category=a;category=b;message=m)", "YGWCOMMAND", "", addr, ""},
      {"two_for_nodes", {"-h", addr, "-f", "node1", "-f", "node2", "m"}, nullptr, 0,
       "MESSAGE(message=m)", "YGWCOMMAND", "node1node2", addr, ""},
      {"long_option_word", {"-h", addr, "-category", "x", "m"}, nullptr, 0,
       "MESSAGE(category=x;message=m)", "YGWCOMMAND", "", addr, ""},
      {"all_pairs_cut_to_limits",
       {"-h", addr, "-c", repeat('c', 20), "-s", repeat('s', 20), "-n", repeat('n', 40), "-o",
        repeat('o', 40), "-r", repeat('r', 30), "-w", repeat('w', 20), "m"},
       nullptr, 0,
       "MESSAGE(category=" + repeat('c', 16) + ";severity=" + repeat('s', 16) + ";sitname=" +
           repeat('n', 34) + ";originnode=" + repeat('o', 32) + ";table=" + repeat('r', 25) +
           ";timestamp=" + repeat('w', 16) + ";message=m)",
       "YGWCOMMAND", "", addr, ""},
      {"upper_case_option", {"-h", addr, "-C", "cat", "m"}, nullptr, 1, "", "", "", "",
       "Unknown option -C"},
      {"non_option_not_last", {"-h", addr, "hello", "-c", "cat"}, nullptr, 1, "", "", "", "",
       "Invalid option: hello"},
      {"trace_words", {"-h", addr, "-t", "a", "b", "c"}, nullptr, 0, "trace:a b c ", "CLACTRMT",
       "", addr, ""},
      {"trace_takes_options_as_words", {"-h", addr, "-t", "-c", "x"}, nullptr, 0, "trace:-c x ",
       "CLACTRMT", "", addr, ""},
      // "trace:" and the blank leave 43 characters for one word.
      {"trace_of_50", {"-h", addr, "-t", repeat('a', 43)}, nullptr, 0,
       "trace:" + repeat('a', 43) + " ", "CLACTRMT", "", addr, ""},
      {"trace_of_51", {"-h", addr, "-t", repeat('a', 44)}, nullptr, 1, "", "", "", "",
       "Trace command too long, 50 max chars."},
      {"trace_alone", {"-h", addr, "-t"}, nullptr, 0, "trace:", "CLACTRMT", "", addr, ""},
      {"for_node_last", {"-h", addr, "-f"}, nullptr, 1, "", "", "", "",
       "Nothing to send: no message and no -t"},
      {"host_alone", {"-h"}, "ip:127.0.0.1[99]", 1, "", "", "", "",
       "Nothing to send: no message and no -t"},
      {"address_alone", {"-h", addr}, nullptr, 1, "", "", "", "",
       "Nothing to send: no message and no -t"},
      {"for_node_cut_to_32", {"-h", addr, "-f", repeat('n', 40), "m"}, nullptr, 0,
       "MESSAGE(message=m)", "YGWCOMMAND", repeat('n', 32), addr, ""},
      {"host_last", {"-c", "x", "-h"}, "ip:127.0.0.1[99]", 0, "MESSAGE(category=x", "YGWCOMMAND",
       "", "", ""},
      {"address_from_environment", {"hello"}, "ip:127.0.0.1[99]", 0, "MESSAGE(message=hello)",
       "YGWCOMMAND", "", "ip:127.0.0.1[99]", ""},
      {"option_replaces_environment", {"-a", addr, "hello"}, "ip:127.0.0.1[99]", 0,
       "MESSAGE(message=hello)", "YGWCOMMAND", "", addr, ""},
      {"address_cut_to_128", {"-h", repeat('h', 140), "m"}, nullptr, 0, "MESSAGE(message=m)",
       "YGWCOMMAND", "", repeat('h', 128), ""},
      {"longest_message_fits", {"-h", addr, repeat('m', kLongestMessage)}, nullptr, 0,
       "MESSAGE(message=" + repeat('m', kLongestMessage) + ")", "YGWCOMMAND", "", addr, ""},
      {"message_too_long", {"-h", addr, repeat('m', kLongestMessage + 1)}, nullptr, 1, "", "",
       "", "", "Message too long, 4096 max chars."},
      {"message_of_4096_too_long", {"-h", addr, repeat('m', 4096)}, nullptr, 1, "", "", "", "",
       "Message too long, 4096 max chars."},
      {"three_for_nodes_fit", {"-h", addr, "-f", repeat('a', 11), "-f", repeat('b', 11), "-f",
                               repeat('c', 11), "m"},
       nullptr, 0, "MESSAGE(message=m)", "YGWCOMMAND",
       repeat('a', 11) + repeat('b', 11) + repeat('c', 11), addr, ""},
      {"four_for_nodes_too_long", {"-h", addr, "-f", repeat('a', 10), "-f", repeat('b', 10),
                                   "-f", repeat('c', 10), "-f", repeat('d', 10), "m"},
       nullptr, 1, "", "", "", "", "Node name too long, 33 max chars."},
  };
}

// Each row gets its own trace capture and a clean environment.
class YgwmesgParseArgsTest : public ::testing::TestWithParam<ParseCase> {
 protected:
  void SetUp() override {
    QTR1_InstallMemorySink();
    // Discards lines captured before the row, so the row's checks see only what parseArgs traced.
    QTR1_TakeLines();
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    // Unsetting here keeps one row's QYOGX_AGENT_SOCK from reaching the next row, whose own setup
    // may skip the unset.
    unsetenv("QYOGX_AGENT_SOCK");
  }
};

TEST_P(YgwmesgParseArgsTest, FillsRecordOrRefuses) {
  const ParseCase& c = GetParam();
  if (c.environment)
    setenv("QYOGX_AGENT_SOCK", c.environment, 1);
  else
    unsetenv("QYOGX_AGENT_SOCK");
  // The program name comes first, as in a real argv, so parseArgs sees args from index 1.
  std::vector<std::string> words = {"ygwmesg"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // The pointers point into the strings held by words, which stay alive until parseArgs returns;
  // &w[0] gives the writable char* that argv needs.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  static CommandRecord record;
  // Zeroing before each row means an empty text after a refusal shows that parseArgs wrote nothing
  // there.
  memset(&record, 0, sizeof record);
  int result = parseArgs(&record, static_cast<int>(words.size()), argv.data());
  // Taken straight after the call, before any assertion can end the row, so the row's trace lines
  // are always drained.
  std::vector<std::string> lines = QTR1_TakeLines();
  // A wrong result stops the row here, so the field checks never read a record that is in an
  // unexpected state.
  ASSERT_EQ(c.result, result);
  if (result == 0) {
    EXPECT_EQ(c.text, record.text);
    EXPECT_EQ(c.table, record.table);
    EXPECT_EQ(c.forNode, record.for_node);
    EXPECT_EQ(c.address, record.address);
    // gtest streams the message only when the check fails, so lines[0] is read only when lines is
    // not empty.
    EXPECT_TRUE(lines.empty()) << lines[0];
  } else {
    // The refusal is traced whatever the mask; nothing reaches the record.
    EXPECT_EQ(std::vector<std::string>{c.traced}, lines);
    EXPECT_STREQ("", record.text);
  }
}

// Each row's name becomes the test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(YgwmesgRows, YgwmesgParseArgsTest, ::testing::ValuesIn(parseCases()),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           return std::string(info.param.name);
                         });

// With no arguments at all, parseArgs returns 1 but traces nothing; the usage text comes only from
// a separate traceUsage call, whose exact wording is pinned below.
TEST(YgwmesgParseArgs, NoArgumentsRefusedWithoutText) {
  QTR1_InstallMemorySink();
  QTR1_TakeLines();
  char program[] = "ygwmesg";
  char* argv[] = {program, nullptr};
  static CommandRecord record;
  memset(&record, 0, sizeof record);
  EXPECT_EQ(1, parseArgs(&record, 1, argv));
  EXPECT_TRUE(QTR1_TakeLines().empty());
  // traceUsage is called with the sink still installed, so its single line is captured for the
  // comparison.
  traceUsage();
  EXPECT_EQ(std::vector<std::string>{"\nUsage:\nygwmesg [-h host] [-f for_node] [-c category] "
                                     "[-s severity] [-n sitname] [-o originnode] [-r table] "
                                     "[-w timestamp] message\n\t[-h host] "
                                     "[-f for_node] -t trace command\nhost: "
                                     "family:address[port] ('ip:127.0.0.1[38213]'), or a host "
                                     "for discovery; -a is -h; default QYOGX_AGENT_SOCK"},
            QTR1_TakeLines());
  QTR1_RemoveMemorySink();
}

TEST(YgwmesgParseArgs, FlowTracesShowWhatIsSent) {
  // The mask is set through QTR1_TRACE and takes effect only after QTR1_Reload, so the flow traces
  // this test expects are written.
  setenv("QTR1_TRACE", "0x90", 1);
  QTR1_Reload();
  QTR1_InstallMemorySink();
  QTR1_TakeLines();
  char program[] = "ygwmesg", message[] = "hello";
  char* argv[] = {program, message, nullptr};
  static CommandRecord record;
  memset(&record, 0, sizeof record);
  // With no address option and no environment, the parser traces the fallback to defaults, and the
  // sending line shows an empty address between "to" and "via".
  unsetenv("QYOGX_AGENT_SOCK");
  EXPECT_EQ(0, parseArgs(&record, 2, argv));
  EXPECT_EQ((std::vector<std::string>{"Missing agent info from environment.",
                                      "Trying default settings.",
                                      "Sending [MESSAGE(message=hello)] to  via YGWCOMMAND."}),
            QTR1_TakeLines());
  QTR1_RemoveMemorySink();
  // Unsetting and reloading puts back the mask that was in force before, so tests that run later
  // see no flow traces from this one's setting.
  unsetenv("QTR1_TRACE");
  QTR1_Reload();
}

}  // namespace
