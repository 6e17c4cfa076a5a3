#include <gtest/gtest.h>

#include <string>

#include "patch/Version.h"

namespace {

TEST(VersionTest, TextForms) {
  // Each case pairs an input text with the dotted text that both ways of setting it must give.
  struct Case {
    const char* text;
    const char* dotted;
  } cases[] = {
      {"123456", "12.34.56.00"},
      {"12345678", "12.34.56.78"},
      {"12.34.56", "12.34.56.00"},
      {"12.34.56.78", "12.34.56.78"},
      {"AB.CD.EF.GH", "AB.CD.EF.GH"},
      {"1234567", "06.10.00.00"},
      {"12x34x56x78", "06.10.00.00"},
      {"12.34x56.78", "06.10.00.00"},
      {"", "06.10.00.00"},
      {"1", "06.10.00.00"},
      {"12.3456.", "12..3.45.6."},  // position 5 is no dot: pairs by position
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Version(std::string(c.text)).getDottedVersionString(), c.dotted) << c.text;
    // A default-built Version that is then set by text must match one built from the same text.
    Version set;
    set.setVersion(c.text);
    EXPECT_EQ(set.getDottedVersionString(), c.dotted) << c.text;
  }
}

TEST(VersionTest, PartsAndTexts) {
  Version byDefault;
  EXPECT_EQ(byDefault.getVersionString(), "06100000");
  EXPECT_EQ(byDefault.getDottedVersionString(), "06.10.00.00");

  Version letters(std::string("AB.CD.EF.GH"));
  EXPECT_EQ(letters.getVV(), "AB");
  EXPECT_EQ(letters.getRR(), "CD");
  EXPECT_EQ(letters.getMM(), "EF");
  EXPECT_EQ(letters.getFF(), "GH");

  // Parts longer than two characters are cut to their first two, so "061" gives "06" and "0099"
  // gives "00". Shorter or empty parts stay as given.
  Version cut("061", "1", "", "0099");
  EXPECT_EQ(cut.getVV(), "06");
  EXPECT_EQ(cut.getRR(), "1");
  EXPECT_EQ(cut.getMM(), "");
  EXPECT_EQ(cut.getFF(), "00");
  EXPECT_EQ(cut.getVersionString(), "06100");

  // Changing the copy must leave the original's parts as they were.
  Version copy(letters);
  EXPECT_EQ(copy, letters);
  copy.setVersion("12345678");
  EXPECT_EQ(letters.getVersionString(), "ABCDEFGH");
}

TEST(VersionTest, OrderingIsTextOrderingOfTheVersionString) {
  const Version base(std::string("06.10.00.00"));
  const Version fix(std::string("06.10.00.01"));
  const Version short6100("6", "1", "0", "0");
  ASSERT_EQ(short6100.getVersionString(), "6100");

  EXPECT_TRUE(fix > base);
  EXPECT_TRUE(fix >= base);
  EXPECT_TRUE(base < fix);
  EXPECT_TRUE(base <= fix);
  EXPECT_FALSE(fix < base);
  EXPECT_FALSE(fix == base);
  EXPECT_TRUE(fix != base);

  // "6100" follows "06100000" in text ordering.
  EXPECT_TRUE(short6100 > base);
  EXPECT_FALSE(short6100 < base);
  EXPECT_TRUE(short6100 != base);

  EXPECT_TRUE(base == Version());
  EXPECT_TRUE(base <= Version());
  EXPECT_TRUE(base >= Version());
  EXPECT_FALSE(base < Version());
  // Letters sort after digits.
  EXPECT_TRUE(Version(std::string("AB.CD.EF.GH")) > Version(std::string("99.99.99.99")));
}

TEST(VersionTest, EqualityComparesPartsNotTheJoinedText) {
  // Both join to "061000", but their parts differ.
  Version a("06", "1", "00", "0");
  Version b("0", "61", "00", "0");
  ASSERT_EQ(a.getVersionString(), b.getVersionString());
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a >= b);
}

}  // namespace
