// The application registry: register-text parsing, groups and sources,
// handles, removal and the definition texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DCHserver.h"
#include "agentSettings.h"
#include "applSpaceList.h"
#include "qtr1.h"

namespace {

// A register text from definitions of six fields.
std::string reg(const std::vector<std::string>& definitions) {
  // Every definition is followed by ';', the last one too: {"A,D,4, , ,h"} gives "A,D,4, , ,h;".
  std::string out;
  for (const auto& d : definitions) out += d + ";";
  return out;
}

// The six fields are name, type, length, enum, format and help, with enum and format blank by
// default: def("X") gives "X,D,32, , ,Help".
std::string def(const std::string& name, const std::string& type = "D", const std::string& length = "32",
                const std::string& help = "Help") {
  return name + "," + type + "," + length + ", , ," + help;
}

class RegistryTest : public ::testing::Test {
 protected:
  // Settings are reset for each test, so a limit set by an earlier test through the environment
  // does not carry over.
  void SetUp() override {
    resetAgentSettings();
    QTR1_InstallMemorySink();
  }
  void TearDown() override { QTR1_RemoveMemorySink(); }
  // The group that one registration of `text` leaves behind, or null.
  attrInfoList* registerGroup(const std::string& text, char type = 'P', const char* appl = "APP") {
    const int rc = list.allocApplicationSpace(appl, "GRP", type, 60, text.c_str(), 1, 'n', 0);
    if (rc < 0) return nullptr;
    applSpaceEntry* e = list.searchApplSpaceNames(appl);
    return e ? e->searchAttrInfoList(nullptr, "GRP") : nullptr;
  }
  applSpaceList list;
};

// When accepted is false, only the label and text are used, and the remaining fields are ignored.
struct ParseCase {
  std::string label;
  std::string text;
  bool accepted;
  std::string firstName;
  char firstType;
  short keyed, atomic;
  int count;
};

TEST_F(RegistryTest, RegisterTextParsing) {
  std::vector<std::string> sixtyFour, sixtyFive;
  // Names A0 to A63 go into sixtyFour and A64 into sixtyFive; prepending the 64 gives sixtyFive A0
  // to A64, one over the 64 that are accepted.
  for (int i = 0; i < 65; ++i) (i < 64 ? sixtyFour : sixtyFive).push_back(def("A" + std::to_string(i)));
  sixtyFive.insert(sixtyFive.begin(), sixtyFour.begin(), sixtyFour.end());
  // A leading '@' marks a key, '$' marks an atomic attribute and '[' turns the type into 'U'. In
  // "$@NAME" the '@' coming after '$' is not read as a key and the name becomes "_NAME". Names of
  // up to 201 characters and lengths from 1 to 8192 are accepted.
  const std::vector<ParseCase> cases = {
      {"key atomic unicode", reg({def("@$[NAME")}), true, "NAME", 'U', 1, 1, 1},
      {"key atomic", reg({def("@$NAME")}), true, "NAME", 'D', 1, 1, 1},
      {"key unicode", reg({def("@[NAME")}), true, "NAME", 'U', 1, 0, 1},
      {"atomic unicode", reg({def("$[NAME")}), true, "NAME", 'U', 0, 1, 1},
      {"key", reg({def("@NAME")}), true, "NAME", 'D', 1, 0, 1},
      {"atomic", reg({def("$NAME")}), true, "NAME", 'D', 0, 1, 1},
      {"unicode", reg({def("[NAME")}), true, "NAME", 'U', 0, 0, 1},
      {"atomic then key", reg({def("$@NAME")}), true, "_NAME", 'D', 0, 1, 1},
      {"no final separator", def("LOAD", "A", "4") + ";" + def("HOST"), true, "LOAD", 'A', 0, 0, 2},
      {"final separator", reg({def("LOAD", "A", "4"), def("HOST")}), true, "LOAD", 'A', 0, 0, 2},
      {"name of 201", reg({def(std::string(201, 'n'))}), true, std::string(201, 'n'), 'D', 0, 0, 1},
      {"name of 202", reg({def(std::string(202, 'n'))}), false, "", 0, 0, 0, 0},
      {"64 attributes", reg(sixtyFour), true, "A0", 'D', 0, 0, 64},
      {"65 attributes", reg(sixtyFive), false, "", 0, 0, 0, 0},
      {"lower-case type letter", reg({def("X", "d")}), true, "X", 'd', 0, 0, 1},
      {"missing help", "NAME,D,32, , ;", false, "", 0, 0, 0, 0},
      {"missing type", "NAME;", false, "", 0, 0, 0, 0},
      {"empty length field", "NAME,D,, , ,h;", false, "", 0, 0, 0, 0},
      {"length 0", reg({def("X", "D", "0")}), false, "", 0, 0, 0, 0},
      {"negative length", reg({def("X", "D", "-5")}), false, "", 0, 0, 0, 0},
      {"length above the values buffer", reg({def("X", "D", "8193")}), false, "", 0, 0, 0, 0},
      {"length of the values buffer", reg({def("X", "D", "8192")}), true, "X", 'D', 0, 0, 1},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a fresh list, because registering APP again in the same list would answer 1
    // instead of 0.
    applSpaceList fresh;
    const int rc = fresh.allocApplicationSpace("APP", "GRP", 'P', 60, c.text.c_str(), 1, 'N', 0);
    EXPECT_EQ(rc, 0);  // the entry is made even when its first group is refused
    applSpaceEntry* e = fresh.searchApplSpaceNames("APP");
    ASSERT_NE(e, nullptr);
    attrInfoList* g = e->searchAttrInfoList(nullptr, "GRP");
    if (!c.accepted) {
      EXPECT_EQ(g, nullptr);
      // A refused group takes no handle, so the entry's first handle stays 0.
      EXPECT_EQ(e->getFirstHandle(), 0u);
      continue;
    }
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getNoOfElements(), c.count);
    const attrInfoEntry* a = g->getHead();
    EXPECT_EQ(std::string(a->getName()), c.firstName);
    EXPECT_EQ(a->getType(), c.firstType);
    EXPECT_EQ(a->isKeyed(), c.keyed);
    EXPECT_EQ(a->isAtomic(), c.atomic);
  }
}

TEST_F(RegistryTest, AttributeDefaultsAndValueBuffers) {
  // The group type 'k' reads back as 'K', and the clear flag 'n' passed by registerGroup reads
  // back as 'N'.
  attrInfoList* g = registerGroup(reg({"@HOST,D,32,E, ,Host name", "$[TEXT,D,64,LONGENUM,%d, ",
                                       "LOAD,A,4, , ,Average load", "SW,S,4, , ,s", "ODD,A,3, , ,x", "LC,c,4, , ,x",
                                       "WHEN,T,16, , ,Time, with comma"}),
                                  'k');
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getAttrTypeLetter(), 'K');
  EXPECT_EQ(g->getClearValues(), 'N');
  const attrInfoEntry* host = g->findAttr("HOST");
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host->getEnum(), " ");  // one character
  // The value of a D attribute of length 32 starts as 32 blanks with a zero after them.
  EXPECT_EQ(std::string(host->getValue(), 33), std::string(32, ' ') + '\0');
  const attrInfoEntry* text = g->findAttr("TEXT");
  // A blank help field falls back to the default text, and the '[' prefix turns the declared D
  // into U.
  EXPECT_STREQ(text->getHelp(), "No attribute Help Defined");
  EXPECT_STREQ(text->getEnum(), "LONGENUM");
  EXPECT_STREQ(text->getFormat(), "%d");
  EXPECT_EQ(text->getType(), 'U');
  EXPECT_EQ(g->findAttr("LOAD")->getValueSize(), 4);
  // An S attribute of length 4 gets a value of size 2. An A of length 3 and the lower-case type
  // 'c' get no value buffer, although 'c' is still reported by getAttrType; an unknown name gives
  // '?'.
  EXPECT_EQ(g->findAttr("SW")->getValueSize(), 2);
  EXPECT_EQ(g->findAttr("ODD")->getValue(), nullptr);
  EXPECT_EQ(g->findAttr("LC")->getValue(), nullptr);
  EXPECT_EQ(g->getAttrType("LC"), 'c');
  EXPECT_EQ(g->getAttrType("NOPE"), '?');
  // The help text is the rest of the definition, commas included.
  const std::string when = g->findAttr("WHEN")->getHelp();
  EXPECT_EQ(when.substr(0, 4), "Time");
  EXPECT_EQ(when.substr(when.size() - 10), "with comma");
  EXPECT_EQ(strlen(g->findAttr("WHEN")->getValue()), 16u);
}

TEST_F(RegistryTest, InvalidGroupTypeIsRefused) {
  EXPECT_EQ(registerGroup(reg({def("X")}), 'Q'), nullptr);
}

TEST_F(RegistryTest, PlaceholderSourcesAndHandles) {
  const std::string text = reg({def("X")});
  // The counter is read first because it is not reset between tests; only its growth of 3, one per
  // group, is checked.
  const uint32_t before = attrInfoList::handleCounter();
  ASSERT_EQ(list.allocApplicationSpace("APP", "G1", 'P', 1, text.c_str(), 1, 'N', 7), 0);
  ASSERT_EQ(list.allocApplicationSpace("APP", "G2", 'P', 1, text.c_str(), 0, 'N', 7), 0);
  ASSERT_EQ(list.allocApplicationSpace("OTHER", "G1", 'P', 1, text.c_str(), 1, 'N', 7), 0);
  EXPECT_EQ(attrInfoList::handleCounter(), before + 3);
  applSpaceEntry* app = list.searchApplSpaceNames("APP");
  ASSERT_NE(app, nullptr);
  // The suffixes 0, 1 and 2 count groups across the whole list, not per application: OTHER's first
  // group is OTHER_2.
  EXPECT_STREQ(app->getHead()->getSourceName(), "APP_0");
  EXPECT_STREQ(app->getHead()->getNext()->getSourceName(), "APP_1");
  EXPECT_STREQ(list.searchApplSpaceNames("OTHER")->getHead()->getSourceName(), "OTHER_2");
  const uint32_t h1 = list.getHandle("APP", "G1", "APP_0");
  // A handle is dchHandleBase() plus the counter after that group's increment.
  EXPECT_EQ(h1, static_cast<uint32_t>(dchHandleBase()) + before + 1);
  EXPECT_EQ(app->getFirstHandle(), h1);
  // A search by the application's own name matches placeholder sources.
  EXPECT_EQ(list.searchAttrInfoList("APP", "G2", "APP"), app->getHead()->getNext());
  EXPECT_EQ(list.searchAttrInfoList("APP", "G2", "OTHER"), nullptr);
  EXPECT_STREQ(list.getSourceName(h1), "APP_0");
  EXPECT_STREQ(list.getApplName(h1), "APP");
  EXPECT_STREQ(list.getAttrGroup(h1), "G1");
  // An unknown handle yields 'Y' for clear values and a null source name.
  EXPECT_EQ(list.getClearValues(12345), 'Y');
  EXPECT_EQ(list.getSourceName(12345), nullptr);
  // Registering again with init 1 answers 1 and adds new placeholder groups.
  EXPECT_EQ(list.allocApplicationSpace("APP", "G1", 'P', 1, text.c_str(), 1, 'N', 7), 1);
  EXPECT_EQ(app->getNoOfElements(), 3);
  EXPECT_EQ(list.setSourceName("APP", "G1", "SRC"), 5);  // no group carries the bare application name
  // The answer is 4 when the application is unknown, and 5 when the application exists but no
  // group matches.
  EXPECT_EQ(list.setSourceName("NOAPP", "G1", "SRC"), 4);
}

TEST_F(RegistryTest, OnlineGroupsKeepTheirApplication) {
  const std::string text = reg({def("X")});
  ASSERT_EQ(list.allocApplicationSpace("APP", "G1", 'P', 1, text.c_str(), 1, 'N', 0), 0);
  const uint32_t h = list.getHandle("APP", "G1", "APP_0");
  // A handle marked online with provider 9 makes freeApplicationSpace answer 3 and leave the entry
  // in place. Once the handle is offline, the entry is removed with 0, and a second removal gives
  // -1. Marking the now-unknown handle online answers 1.
  EXPECT_EQ(list.markOnline(h, 9), 0);
  EXPECT_EQ(list.numberOnline("APP", "G1"), 1);
  EXPECT_EQ(list.findByHandle(h)->getConnectedDP(), 9);
  EXPECT_EQ(list.freeApplicationSpace("APP"), 3);
  EXPECT_NE(list.searchApplSpaceNames("APP"), nullptr);
  EXPECT_EQ(list.markOffline(h), 0);
  EXPECT_EQ(list.numberOnline("APP", "G1"), 0);
  EXPECT_EQ(list.freeApplicationSpace("APP"), 0);
  EXPECT_EQ(list.searchApplSpaceNames("APP"), nullptr);
  EXPECT_EQ(list.freeApplicationSpace("APP"), -1);
  EXPECT_EQ(list.markOnline(h, 1), 1);
}

TEST_F(RegistryTest, RemovingTheHeadMakesTheNewestTheHead) {
  const std::string text = reg({def("X")});
  for (const char* a : {"AAA", "BBB", "CCC"}) ASSERT_EQ(list.allocApplicationSpace(a, "G", 'P', 1, text.c_str(), 1, 'N', 0), 0);
  // AAA, registered first, is at the head; after it goes, CCC comes before BBB.
  ASSERT_EQ(list.freeApplicationSpace("AAA"), 0);
  EXPECT_STREQ(list.getHead()->getApplName(), "CCC");
  EXPECT_STREQ(list.getHead()->getNext()->getApplName(), "BBB");
  EXPECT_EQ(list.getNoOfElements(), 2);
}

TEST_F(RegistryTest, DefinitionTextsAndJoinedApplicationTexts) {
  const std::string text = reg({def("X")});
  ASSERT_EQ(list.allocApplicationSpace("AAA", "G", 'P', 1, text.c_str(), 1, 'N', 0), 0);
  ASSERT_EQ(list.allocApplicationSpace("BBB", "G", 'P', 1, text.c_str(), 1, 'N', 0), 0);
  // A null name asks for every application's text joined, which is null while no text has been
  // set.
  EXPECT_EQ(list.getApplInfo(nullptr), nullptr);  // texts not set yet
  EXPECT_EQ(list.getAttrInfo("AAA"), nullptr);
  ASSERT_EQ(list.setApplInfo("AAA", "AAA,G,P,1,ASFS:;", "G,X,D,32:;", "help A"), 0);
  ASSERT_EQ(list.setApplInfo("BBB", std::string(5000, 'b').c_str(), "attr B", "help B"), 0);
  // Texts can be set only for a registered application; CCC gives -1.
  EXPECT_EQ(list.setApplInfo("CCC", "x", "y", "z"), -1);
  EXPECT_STREQ(list.getApplInfo("AAA"), "AAA,G,P,1,ASFS:;");
  // Longer than the old fixed result buffer: joined whole, first-registered first.
  EXPECT_EQ(std::string(list.getApplInfo(nullptr)), "AAA,G,P,1,ASFS:;" + std::string(5000, 'b'));
  EXPECT_STREQ(list.getAttrInfo("BBB"), "attr B");
  EXPECT_STREQ(list.getApplHelp("AAA"), "help A");
  std::string help;
  ASSERT_EQ(list.getAttributeHelp("AAA", "G", &help), 0);
  // Each attribute contributes its name, help, format and enum, and the group's text ends with
  // ':'.
  EXPECT_EQ(help, "X,Help, , :");
  EXPECT_EQ(list.getAttributeHelp("AAA", "NOGROUP", &help), 1);
}

TEST_F(RegistryTest, AttributeHelpListsEveryAttribute) {
  attrInfoList* g = registerGroup(reg({"A,D,4,E1,F1,help a", "B,C,4, , , "}));
  ASSERT_NE(g, nullptr);
  std::string help;
  ASSERT_EQ(g->getAttributeHelp(&help), 0);
  // For "A,D,4,E1,F1,help a", the output puts the format F1 before the enum E1, and B's blank help
  // becomes the default text.
  EXPECT_EQ(help, "A,help a,F1,E1,B,No attribute Help Defined, , :");
  // The help of 4100 characters makes getAttributeHelp answer 1. It is registered under its own
  // application, so the GRP search under BIGAPP finds this group and not APP's.
  attrInfoList* big = registerGroup(reg({"BIG,D,4, , ," + std::string(4100, 'h')}), 'P', "BIGAPP");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->getAttributeHelp(&help), 1);
}

}  // namespace
