/*
 * Tests the wildcard matcher and the pattern list behind CAnalyzer. This covers compiling patterns
 * into segments and matching them with full Unicode case folding, ordering patterns by
 * specificity, sampling, the overlap search and its warnings, and the pattern files written after
 * each change or batch. The PatternFiles fixture points the analyzer's list at a fresh temporary
 * directory and drains the recorded sent messages, so each test sees only its own. Trace lines are
 * captured through the QTR1 memory sink. The file checks compare the bytes on disk with the
 * records the list copies out. The overlap tests use a pairwise strip-and-match check as the
 * reference for findTransactionOverlaps.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CAnalyzer.h"
#include "CPatternList.h"
#include "Wildcard.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include "doubles/SendMessageDouble.h"
#include "qtr1.h"

namespace {

// Reads the whole file as raw bytes. A file that is missing or cannot be opened gives an empty
// string, which later tests rely on.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PatternFiles : public ::testing::Test {
 protected:
  // Setting the directory before any pattern is added makes the analyzer write tpatterns.dat and
  // cpatterns.dat into this test's own directory. takeSentMessages empties anything left over from
  // earlier tests.
  void SetUp() override {
    char pattern[] = "/tmp/z6patternsXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir = pattern;
    analyzer.getPatternList()->setDirectory(dir.c_str());
    takeSentMessages();
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  // Fills the fixed arguments the same way for every transaction pattern. Only situation,
  // application pattern, transaction pattern and sample percentage vary.
  void addTx(const char* situation, const char* app, const char* tran, int32_t sample = 100) {
    analyzer.newTransactionPattern(situation, "AppName", app, "TranName", tran, 0, 0, 1, sample,
                                   2000, 3);
  }
  std::string dir;
  CAnalyzer analyzer;
};

}  // namespace

TEST(Wildcard, CompiledSegments) {
  struct Case {
    const char* pattern;
    std::vector<std::pair<PatternSegment::Kind, std::string>> segments;
  };
  using K = PatternSegment;
  // Runs of stars collapse ("a**b" gives the same segments as "a*b"). The empty pattern compiles
  // to no segments at all.
  const Case cases[] = {
      {"abc", {{K::EXACT, "abc"}}},
      {"abc*", {{K::PREFIX, "abc"}}},
      {"*abc", {{K::SUFFIX, "abc"}}},
      {"*abc*", {{K::CONTAINS, "abc"}}},
      {"a*b*c", {{K::PREFIX, "a"}, {K::CONTAINS, "b"}, {K::SUFFIX, "c"}}},
      {"a**b", {{K::PREFIX, "a"}, {K::SUFFIX, "b"}}},
      {"***x", {{K::SUFFIX, "x"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    CompiledPattern* compiled = compilePattern(c.pattern);
    std::vector<std::pair<PatternSegment::Kind, std::string>> got;
    for (const PatternSegment& s : compiled->segments) got.emplace_back(s.kind, s.text);
    EXPECT_EQ(c.segments, got);
    freePattern(compiled);
  }
}

TEST(Wildcard, MatchTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // "*" matches the empty text but "" matches nothing. Matching is case-insensitive with full
  // folding, so one character may match two.
  const Case cases[] = {
      {"*", "anything", true},
      {"*", "", true},
      {"", "", false},
      {"", "x", false},
      {"WEB*", "web_shop", true},
      {"WEB*", "myweb", false},
      {"*order*submit", "ORDER-42-SUBMIT", true},
      {"*order*submit", "submit order", false},
      {"a**b", "ab", true},
      {"a**b", "aXXb", true},
      {"a**b", "aXXbc", false},
      {"abc", "ABC", true},
      {"abc", "abcd", false},
      {"*ab*ab", "ab", false},  // the suffix must start after the contained part
      {"*ab*ab", "abab", true},
      {"Straße*", "STRASSE-1", true},  // full case folding: ß folds to ss
      {"ÄPFEL*", "äpfel und birnen", true},
      // The first character of a prefix, against ASCII and other leads.
      {"web*", "WEB_shop", true},
      {"Z*", "zed", true},
      {"x*", "", false},
      {"[*", "[x", true},
      {"[*", "{x", false},
      {"ä*", "Äpfel", true},
      {"a*", "Äpfel", false},
      {"ss*", "ßx", true},
      {"ß*", "SSx", true},
  };
  // Each case is checked both through the one-shot matcher and through a compiled pattern, so the
  // two paths must agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(c.matches, matchPatternOnce(c.pattern, c.text));
    CompiledPattern* compiled = compilePattern(c.pattern);
    EXPECT_EQ(c.matches, matchPattern(c.pattern, c.text, compiled));
    freePattern(compiled);
  }
  EXPECT_FALSE(matchPatternOnce(nullptr, "x"));
  EXPECT_FALSE(matchPatternOnce("*", nullptr));
}

TEST(Wildcard, FoldedTextIsTheFullCaseFoldingForAsciiAndBeyond) {
  std::string ascii;
  // Every ASCII character except NUL, so that each one's folded form is compared with ICU's.
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  for (const std::string& text : {ascii, std::string(""), std::string("MiXeD-Case_42"),
                                  std::string("Stra\xc3\x9f" "e"), std::string("\xc3\x84rger OK")}) {
    icu::UnicodeString expected = icu::UnicodeString::fromUTF8(text);
    expected.foldCase(U_FOLD_CASE_DEFAULT);
    // The folded form from MatchText must equal ICU's default full case folding of the same UTF-8
    // text, compared as a UnicodeString.
    MatchText m(text.c_str());
    EXPECT_TRUE(expected == m.folded()) << text;
  }
}

TEST(Wildcard, StripAndTruncate) {
  char out[255];
  // Only one leading and one trailing star are removed: "***a***" keeps its inner "**a**", and
  // "**" becomes empty.
  const std::pair<const char*, const char*> strips[] = {
      {"*shop*", "shop"}, {"*", ""}, {"**", ""}, {"a*", "a"}, {"***a***", "**a**"}, {"", ""}};
  for (const auto& s : strips) {
    stripPatternStars(s.first, out, sizeof out);
    EXPECT_STREQ(s.second, out) << s.first;
  }
  // The text keeps its first n dot-separated parts followed by ".*". With n = 3, "a.b.c.d.e"
  // becomes "a.b.c.*". A text with no more than n parts is unchanged, and n = 0 leaves only "*".
  const struct {
    const char* text;
    int n;
    const char* expected;
  } truncations[] = {{"192.168.1.15", 3, "192.168.1.*"},
                     {"a.b.c.d.e", 3, "a.b.c.*"},
                     {"host.example", 3, "host.example"},
                     {"x.y", 0, "*"}};
  for (const auto& t : truncations) {
    truncateAfterParts(t.text, out, sizeof out, t.n);
    EXPECT_STREQ(t.expected, out) << t.text;
  }
}

TEST(PatternList, SpecificityOrderAndTies) {
  CPatternList list;
  ASSERT_TRUE(list.addTransactionPattern(makeTransactionPattern("s1", "", "*", "", "*", 0, 0, 0, 100, 0, 0)));
  ASSERT_TRUE(list.addTransactionPattern(makeTransactionPattern("s2", "", "app*", "", "*", 0, 0, 0, 100, 0, 0)));
  ASSERT_TRUE(list.addTransactionPattern(makeTransactionPattern("s3", "", "*", "", "tx*", 0, 0, 0, 100, 0, 0)));
  ASSERT_TRUE(list.addTransactionPattern(makeTransactionPattern("s4", "", "appl*", "", "tx*", 0, 0, 0, 100, 0, 0)));
  int32_t count = 0;
  // The copy is a new array in list order that the caller frees with delete[]. Its count is set
  // through the reference.
  TRANSACTION_PATTERN* copy = list.copyTransactionPatterns(count);
  ASSERT_EQ(4, count);
  std::vector<std::string> order;
  for (int i = 0; i < count; ++i) order.push_back(copy[i].situation);
  delete[] copy;
  // Specificity 8, then the two of 5 in insertion order, then 2.
  EXPECT_EQ((std::vector<std::string>{"s4", "s2", "s3", "s1"}), order);

  // The first match in that order decides.
  TRANSACTION_PATTERN_LIST* m = list.matchTransaction("application", "tx1", false);
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("s4", m->pattern.situation);
  // Each match bumps the matched pattern's matchCount, starting from zero.
  EXPECT_EQ(1u, m->pattern.matchCount);
  freeMatchList(m);
  m = list.matchTransaction("app", "tx1", false);
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("s2", m->pattern.situation);  // tie with s3: the earlier one
  freeMatchList(m);
}

// With sampling on, a match is returned only for every (100 / percent)th match. At 25% that is the
// 4th and 8th, at 50% every second, at 0% none and at 100% all.
TEST(PatternList, SamplingTakesEveryHundredOverPercentMatch) {
  struct Case {
    int32_t percent;
    std::vector<bool> taken;
  };
  const Case cases[] = {
      {50, {false, true, false, true, false, true}},
      {0, {false, false, false}},
      {100, {true, true, true}},
      {25, {false, false, false, true, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    CPatternList list;
    ASSERT_TRUE(list.addTransactionPattern(
        makeTransactionPattern("s", "", "*", "", "*", 0, 0, 0, c.percent, 0, 0)));
    for (size_t i = 0; i < c.taken.size(); ++i) {
      TRANSACTION_PATTERN_LIST* m = list.matchTransaction("a", "t", true);
      EXPECT_EQ(c.taken[i], m != nullptr) << "match " << i + 1;
      freeMatchList(m);
    }
    // Without sampling every match is taken.
    TRANSACTION_PATTERN_LIST* m = list.matchTransaction("a", "t", false);
    EXPECT_NE(nullptr, m);
    freeMatchList(m);
  }
}

// Two patterns share one situation. Matching returns the first one added, while removal by
// situation takes the latest one first.
TEST(PatternList, ClientMatchAndRemovalLatestFirst) {
  CPatternList list;
  ASSERT_TRUE(list.addClientPattern(makeClientPattern("sit", "first", "host*", "*", 0)));
  ASSERT_TRUE(list.addClientPattern(makeClientPattern("sit", "second", "host*", "*", 0)));
  CLIENT_PATTERN_LIST* m = list.matchClient("HOST1", "10.1.1.1");
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("first", m->pattern.clientName);
  freeMatchList(m);
  EXPECT_EQ(nullptr, list.matchClient("other", "10.1.1.1"));

  // Removing by situation drops one record per call: the second call removes the remaining one and
  // the third finds nothing. An empty list copies out as null with a count of 0.
  ASSERT_TRUE(list.removeClientPattern("sit"));
  int32_t count = 0;
  CLIENT_PATTERN* left = list.copyClientPatterns(count);
  ASSERT_EQ(1, count);
  EXPECT_STREQ("first", left[0].clientName);
  delete[] left;
  EXPECT_TRUE(list.removeClientPattern("sit"));
  EXPECT_FALSE(list.removeClientPattern("sit"));
  EXPECT_EQ(nullptr, list.copyClientPatterns(count));
  EXPECT_EQ(0, count);
}

// The first pattern has nothing to overlap, so no message is sent. The second, more specific one
// overlaps it and both a message and a trace line are expected.
TEST_F(PatternFiles, OverlapWarningNamesTheWinner) {
  addTx("ALL", "*", "*");
  ASSERT_TRUE(takeSentMessages().empty());
  QTR1_InstallMemorySink();
  addTx("SHOP", "*", "*shop*");
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();

  std::vector<SentMessage> sent = takeSentMessages();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("TRANSPATTERN_OVERLAP_WARNING", sent[0].key);
  EXPECT_EQ(5, sent[0].severity);
  // The arguments are the new situation, the existing one it overlaps, and the one that wins.
  EXPECT_EQ((std::vector<std::string>{"SHOP", "ALL", "SHOP"}), sent[0].args);
  EXPECT_EQ("CAnalyzer::newTransactionPattern", sent[0].function);
  const std::string warning =
      "WARNING: Transaction Pattern situation[SHOP] overlaps with situation[ALL] and "
      "transactions that match both will goto situation[SHOP]";
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), warning));

  // The winner is indeed matched first.
  TRANSACTION_PATTERN_LIST* m =
      analyzer.getPatternList()->matchTransaction("anything", "myshop", false);
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("SHOP", m->pattern.situation);
  freeMatchList(m);

  // A less specific newcomer loses against the existing pattern.
  addTx("LESS", "*", "*");
  // "LESS" overlaps both existing patterns, in list order. Against "ALL" it has equal specificity,
  // so the existing pattern wins the tie.
  sent = takeSentMessages();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ((std::vector<std::string>{"LESS", "SHOP", "SHOP"}), sent[0].args);
  EXPECT_EQ((std::vector<std::string>{"LESS", "ALL", "ALL"}), sent[1].args);
}

// Application patterns "alpha*" and "beta*" cannot cover each other, so no warning is sent. The
// same holds for client hosts "web*" and "db*".
TEST_F(PatternFiles, DisjointPatternsDoNotOverlap) {
  addTx("A", "alpha*", "*");
  addTx("B", "beta*", "*");
  EXPECT_TRUE(takeSentMessages().empty());
  analyzer.newClientPattern("C1", "c", "web*", "10.*", 1);
  analyzer.newClientPattern("C2", "c", "db*", "10.*", 1);
  EXPECT_TRUE(takeSentMessages().empty());
  // "*" and "*" covers both earlier client patterns, so one warning is expected per overlapped
  // pattern.
  analyzer.newClientPattern("C3", "c", "*", "*", 1);
  std::vector<SentMessage> sent = takeSentMessages();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("CLIENTPATTERN_OVERLAP_WARNING", sent[0].key);
  EXPECT_EQ("CAnalyzer::newClientPattern", sent[0].function);
}

// The overlap search looks a newcomer up by up to four leading characters:
// a literal start of four characters or more still finds the patterns it
// covers (and those that cover it), folded, and only those.
TEST(PatternList, ALongLiteralStartFindsThePatternsItCovers) {
  struct Case {
    const char* existing;
    const char* newcomer;
    bool overlaps;
  };
  const Case cases[] = {
      {"shopping", "shop*", true},            // four characters, then a star
      {"shoppingcart", "shopping*", true},    // longer than the four looked up
      {"*shoppingcart*", "shopping*", true},  // the covered one's outer stars go
      {"shop", "shop", true},                 // exact, four characters
      {"checkout", "checkout", true},         // exact, longer
      {"SHOPPING", "Shop*", true},            // folded
      {"shopping", "shop*ing", true},         // an inner star after the four
      {"shopping", "abc*", false},
      {"shelf", "shop*", false},              // the first character agrees only
      {"shopping", "shopx*", false},          // disagrees after the four
      {"shop*", "shopping", true},            // the other way: the newcomer is covered
      {"abcdefgh", "abc*", true},             // three characters, as before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("existing [") + c.existing + "], new [" + c.newcomer + "]");
    CAnalyzer analyzer;
    takeSentMessages();
    // A fresh analyzer per case isolates the cases. It has no directory set, and takeSentMessages
    // clears earlier messages.
    analyzer.newTransactionPattern("OLD", "AppName", c.existing, "TranName", "*", 0, 0, 1, 100,
                                   2000, 3);
    ASSERT_TRUE(takeSentMessages().empty());
    analyzer.newTransactionPattern("NEW", "AppName", c.newcomer, "TranName", "*", 0, 0, 1, 100,
                                   2000, 3);
    std::vector<SentMessage> sent = takeSentMessages();
    EXPECT_EQ(c.overlaps ? 1u : 0u, sent.size());
    if (sent.size() != 1) continue;
    EXPECT_EQ("TRANSPATTERN_OVERLAP_WARNING", sent[0].key);
    // The more specific (longer) pattern wins; a tie goes to the existing one.
    const char* winner = strlen(c.newcomer) > strlen(c.existing) ? "NEW" : "OLD";
    EXPECT_EQ((std::vector<std::string>{"NEW", "OLD", winner}), sent[0].args);
  }
}

// Adding the same client pattern under the same situation a second time is refused. The list keeps
// one record and a trace line names the situation.
TEST_F(PatternFiles, DuplicateClientPatternIsRefused) {
  analyzer.newClientPattern("SIT", "client", "host*", "10.*", 0);
  QTR1_InstallMemorySink();
  analyzer.newClientPattern("SIT", "client", "host*", "10.*", 0);
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  EXPECT_EQ(1, analyzer.getPatternList()->clientPatternCount());
  const std::string refused = "CAnalyzer::newClientPattern(..), Failed to add situation SIT";
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), refused));
}

TEST_F(PatternFiles, FilesHoldTheRecordsBackToBack) {
  addTx("FIRST", "app*", "tx*");
  addTx("SECOND", "*", "*");
  analyzer.newClientPattern("CLIENTS", "clientName", "host*", "10.*", 2);

  std::string t = readFile(dir + "/tpatterns.dat");
  // Each transaction record is 1060 bytes, written back to back with no header. The fields are
  // checked at fixed byte offsets.
  ASSERT_EQ(2u * 1060, t.size());
  EXPECT_STREQ("FIRST", t.data());
  EXPECT_STREQ("AppName", t.data() + 255);
  EXPECT_STREQ("app*", t.data() + 383);
  EXPECT_STREQ("TranName", t.data() + 638);
  EXPECT_STREQ("tx*", t.data() + 766);
  auto i16 = [&](const std::string& s, size_t at) {
    int16_t v;
    memcpy(&v, s.data() + at, 2);
    return v;
  };
  auto i32 = [&](const std::string& s, size_t at) {
    int32_t v;
    memcpy(&v, s.data() + at, 4);
    return v;
  };
  EXPECT_EQ(1, i16(t, 1032));     // collect instances
  EXPECT_EQ(2000, i32(t, 1028));  // threshold
  EXPECT_EQ(100, i32(t, 1036));   // sample percentage
  EXPECT_EQ(7, i16(t, 1048));     // specificity
  EXPECT_EQ(3, i16(t, 1050));     // importance
  // The two compiled-pattern slots are stored as zero, so a pointer value never reaches the file.
  EXPECT_EQ(0, i32(t, 1052));     // compiled slots hold no addresses
  EXPECT_EQ(0, i32(t, 1056));
  EXPECT_STREQ("SECOND", t.data() + 1060);

  std::string c = readFile(dir + "/cpatterns.dat");
  // A single client record is 908 bytes, laid out like the transaction record for its first four
  // strings.
  ASSERT_EQ(908u, c.size());
  EXPECT_STREQ("CLIENTS", c.data());
  EXPECT_STREQ("clientName", c.data() + 255);
  EXPECT_STREQ("host*", c.data() + 383);
  EXPECT_STREQ("10.*", c.data() + 638);
  EXPECT_EQ(2, i16(c, 894));
  EXPECT_EQ(9, i16(c, 896));
  EXPECT_EQ(0, i32(c, 900));
  EXPECT_EQ(0, i32(c, 904));

  // Removal rewrites the file; no temporary file is left behind.
  analyzer.removeTransactionPattern("FIRST");
  EXPECT_EQ(1060u, readFile(dir + "/tpatterns.dat").size());
  // After the rewrite no "tpatterns.dat.tmp" file may be left in the directory.
  EXPECT_FALSE(std::ifstream(dir + "/tpatterns.dat.tmp").good());
}

// Saving into a missing directory fails without losing the new pattern from memory. The failure
// shows only as a trace line starting "Error: cannot open pattern file".
TEST_F(PatternFiles, UnwritableDirectoryIsTracedAndKeepsTheList) {
  analyzer.getPatternList()->setDirectory((dir + "/missing").c_str());
  QTR1_InstallMemorySink();
  addTx("X", "*", "*");
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  EXPECT_EQ(1, analyzer.getPatternList()->transactionPatternCount());
  bool traced = false;
  for (const std::string& l : lines) traced |= l.rfind("Error: cannot open pattern file", 0) == 0;
  EXPECT_TRUE(traced);
}

namespace {

// The bytes a pattern file holds when it is written whole from the list:
// its records back to back, counters as they are now.
std::string transactionImage(CPatternList& list) {
  int32_t count = 0;
  TRANSACTION_PATTERN* records = list.copyTransactionPatterns(count);
  // Copies the records' raw bytes, counters included, so the result can be compared byte for byte
  // with the file.
  std::string image(reinterpret_cast<const char*>(records), count * sizeof(TRANSACTION_PATTERN));
  delete[] records;
  return image;
}

std::string clientImage(CPatternList& list) {
  int32_t count = 0;
  CLIENT_PATTERN* records = list.copyClientPatterns(count);
  std::string image(reinterpret_cast<const char*>(records), count * sizeof(CLIENT_PATTERN));
  delete[] records;
  return image;
}

}  // namespace

// Whether a definition is appended or the file rewritten, the file after
// each change holds exactly the list's records, counters included.
TEST_F(PatternFiles, TheFileAfterEachChangeIsTheWholeList) {
  // The inode tells an append, which keeps the same file, from a rewrite, which puts a new file in
  // its place.
  CPatternList& list = *analyzer.getPatternList();
  const std::string file = dir + "/tpatterns.dat";
  auto inode = [&] {
    struct stat status {};
    return stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  struct Step {
    const char* what;
    std::function<void()> run;
    bool appended;  // the file stays the same file (else a new one replaced it)
  };
  const Step steps[] = {
      {"first", [&] { addTx("A", "app*", "tx*"); }, false},
      {"equal specificity: after, at the end", [&] { addTx("B", "bpp*", "ty*"); }, true},
      {"lower: at the end", [&] { addTx("C", "*", "*"); }, true},
      {"higher: in front", [&] { addTx("D", "longer*", "pattern*"); }, false},
      {"a match changes counters",
       [&] {
         // The match bumps B's counter. Adding E, which would otherwise go at the end, must then
         // rewrite the whole file so that the stored counter is current.
         freeMatchList(list.matchTransaction("bppX", "tyY", false));
         addTx("E", "*", "*");
       },
       false},
      {"removed from the middle", [&] { analyzer.removeTransactionPattern("B"); }, false},
      {"removed at the end", [&] { analyzer.removeTransactionPattern("E"); }, false},
      {"then appended again", [&] { addTx("G", "*", "*"); }, true},
      {"the file cut by someone else",
       [&] {
         // Once the file no longer matches what was last written, the test expects the next change
         // to rewrite the whole file instead of appending.
         ASSERT_EQ(0, truncate(file.c_str(), 100));
         addTx("H", "*", "*");
       },
       false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const ino_t before = inode();
    step.run();
    EXPECT_EQ(transactionImage(list), readFile(file));
    EXPECT_EQ(step.appended, inode() == before);
  }
  // A file removed by someone else is made again (its inode may be reused).
  ASSERT_EQ(0, unlink(file.c_str()));
  // After the file is deleted, one addition writes it anew with all six remaining patterns.
  addTx("I", "*", "*");
  EXPECT_EQ(transactionImage(list), readFile(file));
  EXPECT_EQ(6, list.transactionPatternCount());
  analyzer.newClientPattern("C1", "c", "web*", "10.*", 1);
  analyzer.newClientPattern("C2", "c", "db*", "10.*", 1);
  analyzer.newClientPattern("C3", "c", "*", "*", 1);
  analyzer.newClientPattern("C0", "c", "longer-host*", "10.1.*", 1);
  EXPECT_EQ(clientImage(list), readFile(dir + "/cpatterns.dat"));
}

// One situation's definitions are written once, at the end of their batch,
// with the bytes the last single save would have written.
TEST_F(PatternFiles, ABatchWritesEachFileOnceAtItsEnd) {
  // Everything added or removed inside a batch reaches disk only when the outermost batch ends.
  CPatternList& list = *analyzer.getPatternList();
  const std::string file = dir + "/tpatterns.dat";
  addTx("BEFORE", "*", "*");
  const std::string before = readFile(file);
  struct stat first {};
  ASSERT_EQ(0, stat(file.c_str(), &first));
  {
    // Batches nest: the inner batch's end writes nothing, and the outer one writes both files.
    CPatternList::Batch batch(list);
    addTx("ONE", "one*", "*");
    {
      CPatternList::Batch inner(list);
      addTx("TWO", "two*", "*");
      analyzer.newClientPattern("CL", "c", "host*", "10.*", 1);
    }
    // Only the outermost end writes.
    EXPECT_EQ(before, readFile(file));
    // The client file was never written, so readFile finds no file and returns an empty string.
    EXPECT_EQ("", readFile(dir + "/cpatterns.dat"));
    addTx("THREE", "*", "three*");
    analyzer.removeTransactionPattern("BEFORE");
    EXPECT_EQ(before, readFile(file));
  }
  EXPECT_EQ(transactionImage(list), readFile(file));
  EXPECT_EQ(clientImage(list), readFile(dir + "/cpatterns.dat"));
  EXPECT_EQ(3, list.transactionPatternCount());
  // A batch without a change writes nothing.
  struct stat after {};
  ASSERT_EQ(0, stat(file.c_str(), &after));
  { CPatternList::Batch idle(list); }
  struct stat idleStat {};
  ASSERT_EQ(0, stat(file.c_str(), &idleStat));
  EXPECT_EQ(after.st_ino, idleStat.st_ino);
}

namespace {

// The situations of the records a pattern file holds, as a restarted agent
// reads them.
std::vector<std::string> situationsInFile(const std::string& path) {
  const std::string bytes = readFile(path);
  std::vector<std::string> situations;
  // Reads as many whole records as fit in the file. strnlen keeps a situation that fills its whole
  // field from running past it.
  for (size_t at = 0; at + sizeof(TRANSACTION_PATTERN) <= bytes.size(); at += sizeof(TRANSACTION_PATTERN)) {
    TRANSACTION_PATTERN record;
    memcpy(&record, bytes.data() + at, sizeof record);
    situations.emplace_back(record.situation, strnlen(record.situation, sizeof record.situation));
  }
  // A trailing partial record is reported as an extra entry, so a cut file fails the comparison.
  if (bytes.size() % sizeof(TRANSACTION_PATTERN) != 0) situations.push_back("<cut record>");
  return situations;
}

}  // namespace

// A removal and additions inside one batch are written together: the file
// then holds the list without the removed record, whether the additions
// land at the end (where an append would do) or elsewhere.
TEST_F(PatternFiles, ARemovalBeforeTheDeferredSaveLeavesTheFile) {
  struct Add {
    const char* situation;
    const char* app;
  };
  struct Case {
    const char* what;
    const char* removed;
    std::vector<Add> added;
    std::vector<std::string> file;
  };
  // Before each case the file holds A (most specific), B and C.
  const Case cases[] = {
      {"the first removed, one added at the end", "A", {{"D", "d*"}}, {"B", "C", "D"}},
      {"the first removed, two added at the end", "A", {{"D", "d*"}, {"E", "e*"}},
       {"B", "C", "D", "E"}},
      {"the last removed, one added at the end", "C", {{"D", "d*"}}, {"A", "B", "D"}},
      {"the middle removed, one added in front", "B", {{"D", "dddddd*"}}, {"D", "A", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir + "/tpatterns.dat";
    {
      // Each case starts a fresh analyzer on the same directory. The file is deleted at the end of
      // the case so the next one starts empty.
      CAnalyzer first;
      first.getPatternList()->setDirectory(dir.c_str());
      first.newTransactionPattern("A", "AppName", "aaaa*", "TranName", "*", 0, 0, 1, 100, 2000, 3);
      first.newTransactionPattern("B", "AppName", "bb*", "TranName", "*", 0, 0, 1, 100, 2000, 3);
      first.newTransactionPattern("C", "AppName", "c*", "TranName", "*", 0, 0, 1, 100, 2000, 3);
      ASSERT_EQ((std::vector<std::string>{"A", "B", "C"}), situationsInFile(file));
      {
        CPatternList::Batch batch(*first.getPatternList());
        first.removeTransactionPattern(c.removed);
        for (const Add& a : c.added)
          first.newTransactionPattern(a.situation, "AppName", a.app, "TranName", "*", 0, 0, 1,
                                      100, 2000, 3);
      }
      // Byte for byte the list, counters included (the names are compared below).
      EXPECT_TRUE(transactionImage(*first.getPatternList()) == readFile(file));
    }
    // What the next process finds.
    EXPECT_EQ(c.file, situationsInFile(file));
    ASSERT_EQ(0, unlink(file.c_str()));
  }
}

// The overlap test with the stored forms gives what the pairwise test of
// the stripped patterns gives, for patterns with inner, leading and
// trailing stars, empty and case-different ones.
namespace {

// The overlap test of two records as it reads: strip each pattern of the
// covered record, then match it with the covering record's pattern.
bool coversPairwise(const char* coveringA, const char* coveringB, const char* a, const char* b) {
  // A stripped pattern that ends up empty counts as covered whatever the covering pattern is.
  char sa[255], sb[255];
  stripPatternStars(a, sa, sizeof sa);
  stripPatternStars(b, sb, sizeof sb);
  return (sa[0] == '\0' || matchPatternOnce(coveringA, sa)) &&
         (sb[0] == '\0' || matchPatternOnce(coveringB, sb));
}

// Checks the reference test in both directions, existing over new and new over existing. It
// collects the situations in list order, which is the order findTransactionOverlaps is expected to
// return.
std::vector<std::string> pairwiseOverlaps(CPatternList& list, const TRANSACTION_PATTERN& n) {
  std::vector<std::string> expected;
  int32_t count = 0;
  TRANSACTION_PATTERN* existing = list.copyTransactionPatterns(count);
  for (int32_t k = 0; k < count; ++k) {
    const TRANSACTION_PATTERN& e = existing[k];
    if (coversPairwise(e.applicationPattern, e.transactionPattern, n.applicationPattern,
                       n.transactionPattern) ||
        coversPairwise(n.applicationPattern, n.transactionPattern, e.applicationPattern,
                       e.transactionPattern))
      expected.push_back(e.situation);
  }
  delete[] existing;
  return expected;
}

std::vector<std::string> foundOverlaps(CPatternList& list, const TRANSACTION_PATTERN& n) {
  std::vector<std::string> found;
  TRANSACTION_PATTERN_LIST* overlaps = list.findTransactionOverlaps(n);
  for (TRANSACTION_PATTERN_LIST* o = overlaps; o != nullptr; o = o->next)
    found.push_back(o->pattern.situation);
  freeMatchList(overlaps);
  return found;
}

}  // namespace

// Many patterns made of few characters share their leading characters, are
// empty or all stars, and are removed now and then: the overlap search
// finds what the pairwise test finds, in list order, each time.
TEST_F(PatternFiles, RandomPatternsFindTheSameOverlapsAsThePairwiseTest) {
  CPatternList& list = *analyzer.getPatternList();
  unsigned state = 12345;
  // A linear congruential generator with a fixed seed, so every run builds the same 400 patterns.
  // The higher bits are used, as the low bits of this kind of generator repeat quickly.
  auto next = [&state](unsigned below) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % below;
  };
  auto pattern = [&] {
    static const char kCharacters[] = {'a', 'b', 'A', '*', 'c'};
    std::string text;
    // The length runs from 0 to 6, so empty patterns and all-star patterns are both drawn.
    for (unsigned i = next(7); i > 0; --i) text += kCharacters[next(sizeof kCharacters)];
    return text;
  };
  for (int i = 0; i < 400; ++i) {
    const std::string situation = "R" + std::to_string(i);
    const std::string a = pattern(), b = pattern();
    TRANSACTION_PATTERN n =
        makeTransactionPattern(situation.c_str(), "", a.c_str(), "", b.c_str(), 0, 0, 0, 100, 0, 0);
    ASSERT_EQ(pairwiseOverlaps(list, n), foundOverlaps(list, n)) << i << " [" << a << "] [" << b << "]";
    ASSERT_TRUE(list.addTransactionPattern(n));
    // About one step in five removes a random earlier situation. That situation may already be
    // gone, which is why the result is ignored.
    if (next(5) == 0) {
      const std::string gone = "R" + std::to_string(next(i + 1));
      (void)list.removeTransactionPattern(gone.c_str());
    }
  }
}

// Hand-picked patterns with leading, inner and trailing stars, empty ones, and ones that differ
// only in case or by Unicode folding ("Straße" against "STRASSE"). Each is checked against the
// patterns added before it.
TEST_F(PatternFiles, StoredFormsFindTheSameOverlapsAsThePairwiseTest) {
  const std::vector<std::pair<const char*, const char*>> patterns = {
      {"*", "*"},          {"**", "*"},       {"app*", "tx*"},     {"APP*", "*TX"},
      {"*pp*", "t*x"},     {"app", "tx"},     {"", "*"},           {"a*p*p", "*"},
      {"*shop*", "*buy*"}, {"shop", "BUY"},   {"*Shop", "buy*"},   {"x*y*z", "**tx**"},
      {"ap", "t"},         {"applications*", "tx*"},                {"Straße*", "*"},
      {"STRASSE", "*"},    {"ÄPFEL*", "*"},   {"äpfel", "t*"},     {"a", "*"},
  };
  // The same strip-and-match reference as coversPairwise, written inline for this test.
  auto pairwise = [](const char* coveringA, const char* coveringB, const char* a,
                     const char* b) {
    char sa[255], sb[255];
    stripPatternStars(a, sa, sizeof sa);
    stripPatternStars(b, sb, sizeof sb);
    return (sa[0] == '\0' || matchPatternOnce(coveringA, sa)) &&
           (sb[0] == '\0' || matchPatternOnce(coveringB, sb));
  };
  CPatternList& list = *analyzer.getPatternList();
  for (size_t i = 0; i < patterns.size(); ++i) {
    TRANSACTION_PATTERN n = makeTransactionPattern(("S" + std::to_string(i)).c_str(), "", patterns[i].first,
                                                   "", patterns[i].second, 0, 0, 0, 100, 0, 0);
    std::vector<std::string> expected;
    int32_t count = 0;
    TRANSACTION_PATTERN* existing = list.copyTransactionPatterns(count);
    for (int32_t k = 0; k < count; ++k) {
      const TRANSACTION_PATTERN& e = existing[k];
      if (pairwise(e.applicationPattern, e.transactionPattern, n.applicationPattern,
                   n.transactionPattern) ||
          pairwise(n.applicationPattern, n.transactionPattern, e.applicationPattern,
                   e.transactionPattern))
        expected.push_back(e.situation);
    }
    delete[] existing;
    std::vector<std::string> found;
    TRANSACTION_PATTERN_LIST* overlaps = list.findTransactionOverlaps(n);
    for (TRANSACTION_PATTERN_LIST* o = overlaps; o != nullptr; o = o->next)
      found.push_back(o->pattern.situation);
    freeMatchList(overlaps);
    EXPECT_EQ(expected, found) << patterns[i].first << " " << patterns[i].second;
    ASSERT_TRUE(list.addTransactionPattern(n));
  }
}
