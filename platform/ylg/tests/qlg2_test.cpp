/*
 * Tests that QLG2_GetThreadLocale takes its name, code page and language number from the process
 * locale and the settings, and that the two name lookups clear, fill and cut the caller's buffer.
 * The fixture clears the five settings and sets LC_CTYPE to C.UTF-8 before each case. It clears
 * them again and restores "C" afterwards. locale() gets a locale, copies its values and releases
 * it, so no case keeps a locale object.
 */
#include "qlg2.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sets the locale settings of one case and restores the process's after it.
class ThreadLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kSettings) unsetenv(name);
    // Only LC_CTYPE changes, so nl_langinfo reports UTF-8 (code page 1208) while LC_MESSAGES is
    // left as the process has it.
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  }
  void TearDown() override {
    for (const char* name : kSettings) unsetenv(name);
    setlocale(LC_CTYPE, "C");
  }

  struct Result {
    bool formed;
    std::string name;
    int codepage;
    int language;
  };
  static Result locale() {
    QLG2_Locale* l = QLG2_GetThreadLocale();
    if (l == nullptr) return {false, "", 0, 0};
    // The name is copied into the std::string before the release, because it lives inside the
    // locale object.
    Result r{true, QLG2_GetLocaleName(l), QLG2_GetLocaleCodepage(l), QLG2_GetLocaleLanguage(l)};
    QLG2_ReleaseLocale(l);
    return r;
  }

  static constexpr const char* kSettings[] = {"LC_ALL", "LC_MESSAGES", "LANG", "QLG2_CODEPAGE",
                                              "QLG2_LANGUAGE"};
};

// Each higher-priority setting set later takes over from the ones before it.
TEST_F(ThreadLocaleTest, NameComesFromTheFirstSettingThatNamesALanguage) {
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(locale().name, "de_DE");
  setenv("LC_MESSAGES", "fr_FR", 1);
  EXPECT_EQ(locale().name, "fr_FR");
  setenv("LC_ALL", "el_GR.UTF-8", 1);
  Result r = locale();
  EXPECT_EQ(r.name, "el_GR");
  EXPECT_EQ(r.language, QLG2_LANG_GREEK);
  // A neutral locale passes on to the next setting.
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(locale().name, "fr_FR");
}

// ICU's default differs between machines, so only a non-empty name is required.
TEST_F(ThreadLocaleTest, WithoutSettingsIcuDefaultGivesALocale) {
  Result r = locale();
  ASSERT_TRUE(r.formed);
  EXPECT_FALSE(r.name.empty());
}

TEST_F(ThreadLocaleTest, CodepageIsTheCcsidOfTheProcessCharacterSet) {
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(locale().codepage, 1208);
  // Only LC_CTYPE decides the code page; switching it to "C" changes the process character set,
  // while LANG stays the same.
  setlocale(LC_CTYPE, "C");
  EXPECT_EQ(locale().codepage, 367);  // US-ASCII
}

TEST_F(ThreadLocaleTest, LanguageNumbersComeFromTheTable) {
  struct Case {
    const char* lang;
    int number;
  } cases[] = {{"en_GB", QLG2_LANG_ENGLISH}, {"de_AT", QLG2_LANG_GERMAN},
               {"ja_JP", QLG2_LANG_JAPANESE}, {"el_GR", QLG2_LANG_GREEK},
               {"fi_FI", QLG2_LANG_ENGLISH}};  // not in the table
  for (const Case& c : cases) {
    setenv("LANG", c.lang, 1);
    // The names carry no character set; only the language code picks the number, so "en_GB" is 1
    // and "de_AT" is 2.
    EXPECT_EQ(locale().language, c.number) << c.lang;
  }
}

TEST_F(ThreadLocaleTest, SettingsForceTheNumbers) {
  setenv("LANG", "en_US", 1);
  setenv("QLG2_CODEPAGE", "943", 1);
  // Base-0 parsing accepts the hex form here.
  setenv("QLG2_LANGUAGE", "0x012C0019", 1);
  Result r = locale();
  EXPECT_EQ(r.codepage, 943);
  EXPECT_EQ(r.language, 0x012C0019);
  // Text that is not a number leaves the locale's own values.
  setenv("QLG2_CODEPAGE", "many", 1);
  // The fallback is the C.UTF-8 code page set up in SetUp.
  EXPECT_EQ(locale().codepage, 1208);
}

TEST(CodepageName, IsTheConverterCanonicalName) {
  struct Case {
    int codepage;
    int rc;
    const char* name;
  } cases[] = {{1208, 0, "UTF-8"},
               {367, 0, "US-ASCII"},
               {819, 0, "ISO-8859-1"},
               {37, 0, "ibm-37_P100-1995"},
               {1252, 0, "ibm-1252_P100-2000"},
               {999999, -1, ""},
               {0, -1, ""}};
  // Each buffer starts as "junk", so an expected "" shows the buffer was cleared even on -1; code
  // page 0 fails before ICU is asked.
  for (const Case& c : cases) {
    char buffer[80] = "junk";
    EXPECT_EQ(QLG2_GetCodepageName(c.codepage, buffer, sizeof buffer), c.rc) << c.codepage;
    EXPECT_STREQ(buffer, c.name) << c.codepage;
  }
}

TEST(LanguageName, IsTheEnglishDisplayName) {
  struct Case {
    int language;
    int rc;
    const char* name;
  } cases[] = {{QLG2_LANG_ENGLISH, 0, "English"},
               {QLG2_LANG_GREEK, 0, "Greek"},
               {QLG2_LANG_GERMAN, 0, "German"},
               {12345, -1, ""}};
  for (const Case& c : cases) {
    char buffer[80] = "junk";
    EXPECT_EQ(QLG2_GetLanguageName(c.language, buffer, sizeof buffer), c.rc) << c.language;
    EXPECT_STREQ(buffer, c.name) << c.language;
  }
}

TEST(Names, AreCutAndTerminatedWithinTheBuffer) {
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  // Size 4 cuts "UTF-8" to "UTF". Byte 4 keeps its 'x', so nothing was written past the given
  // size.
  EXPECT_EQ(QLG2_GetCodepageName(1208, buffer, 4), 0);
  EXPECT_STREQ(buffer, "UTF");
  EXPECT_EQ(buffer[4], 'x');  // nothing written past the size
  // Size 1 leaves room only for the terminator, yet the call still returns 0.
  EXPECT_EQ(QLG2_GetLanguageName(QLG2_LANG_ENGLISH, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(buffer[1], 'T');  // left from the call before
}

}  // namespace
