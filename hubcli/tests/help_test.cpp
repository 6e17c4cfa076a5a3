/*
 * Runs helpFunc against help files written under YCZFILEPATH. The tests cover the locale fallback
 * seen in the trace, what is printed from a help file's XML, the byte encoding used when no locale
 * is set, and the codes and messages for missing or empty files. Each call goes through captured,
 * so out and err hold only that call's output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Help.h"
#include "clientTestUtil.h"
#include "qtr1.h"

namespace {

class HelpTest : public ClientTest {
 protected:
  // argv points into the strings of args, which outlives the call. Unlike ClientTest::run, no null
  // entry is appended.
  int help(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    return captured([&] { return helpFunc(static_cast<int>(argv.size()), argv.data()); });
  }
};

TEST_F(HelpTest, ParentLocaleThenEnglish) {
  writeFile("en_US/yczlistthingsHlp.xml", "<h><s>english</s></h>");
  setenv("LANG", "de_DE.UTF-8", 1);
  QTR1_InstallMemorySink();
  QTR1_SetMasks("hubcli=0x90");
  EXPECT_EQ(help({"hubcli", "help", "ListThings"}), 1);
  // The lines are taken before the sink is removed; the reload then sends tracing back to the
  // fixture's trace file.
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  QTR1_Reload();
  std::vector<std::string> tried;
  for (const std::string& l : lines)
    if (l.rfind("Trying file [", 0) == 0) tried.push_back(l);
  // The full locale comes first, then its language part, then en_US.
  std::vector<std::string> expected = {"Trying file [" + files + "/de_DE/yczlistthingsHlp.xml]",
                                       "Trying file [" + files + "/de/yczlistthingsHlp.xml]",
                                       "Trying file [" + files + "/en_US/yczlistthingsHlp.xml]"};
  EXPECT_EQ(tried, expected);
  EXPECT_EQ(out, "\nenglish\n");
}

TEST_F(HelpTest, WhatIsPrinted) {
  struct Case {
    const char* file;
    const char* printed;
  } cases[] = {
      // The Message child of the leading element, its own text after a tab,
      // then each nested element on its own line.
      {"<help><usage><Other>no</Other><Message>Lists things<Line>-a\tall</Line>"
       "<Line>-b  both</Line></Message></usage></help>",
       "\n\tLists things\n-a all\n-b  both\n"},
      // A leading element with children but no Message prints nothing.
      {"<help><usage><Other>no</Other></usage></help>", "\n"},
      // A childless leading element: the root is printed.
      {"<help>Root text<usage>only</usage></help>", "\n\tRoot text\nonly\n"},
      // Wrapped in CDATA.
      {"<![CDATA[<help><usage><Message>m</Message></usage></help>]]>", "\nm\n"},
      // Does not parse: nothing.
      {"<help><usage></help>", ""},
  };
  setenv("LANG", "en_US.UTF-8", 1);
  for (const Case& c : cases) {
    writeFile("en_US/yczsummaryHlp.xml", c.file);
    EXPECT_EQ(help({"hubcli"}), 1) << c.file;
    EXPECT_EQ(out, c.printed) << c.file;
  }
}

// LANG is unset here by SetUp, and the UTF-8 "ü" and "ß" come out as the bytes 0x81 and 0xE1. With
// a UTF-8 locale the bytes pass through unchanged. "?" and "HELP" both lead to the summary file.
TEST_F(HelpTest, WithoutLocaleCodePage437) {
  writeFile("en_US/yczsummaryHlp.xml", "<h><m>Gr\xc3\xbc\xc3\x9f" "e</m></h>");
  EXPECT_EQ(help({"hubcli", "?"}), 1);
  EXPECT_EQ(out, "\nGr\x81\xe1" "e\n");
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(help({"hubcli", "HELP"}), 1);
  EXPECT_EQ(out, "\nGr\xc3\xbc\xc3\x9f" "e\n");
}

// A missing file gives 9 and an empty one gives 8. A CDATA section with nothing inside counts as
// empty. The message names the subcommand, or only "-" for the summary.
TEST_F(HelpTest, MissingAndEmptyFiles) {
  EXPECT_EQ(help({"hubcli", "help", "ListThings"}), 9);
  EXPECT_EQ(err, "004E\t-\tListThings\n");
  EXPECT_EQ(help({"hubcli"}), 9);
  EXPECT_EQ(err, "011E\t-\tyczsummaryHlp.xml\n");
  writeFile("en_US/yczlistthingsHlp.xml", "");
  EXPECT_EQ(help({"hubcli", "help", "ListThings"}), 8);
  EXPECT_EQ(err, "021E\t-\tListThings\n");
  writeFile("en_US/yczsummaryHlp.xml", "<![CDATA[]]>");
  EXPECT_EQ(help({"hubcli", "help"}), 8);
  EXPECT_EQ(err, "021E\t-\n");
}

}  // namespace
