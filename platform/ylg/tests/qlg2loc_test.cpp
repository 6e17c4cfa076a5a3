/*
 * Tests QLG2_GetLocale over combinations of LC_ALL, LC_MESSAGES and LANG, and QLG2_TranslateString
 * for converted, substituted, failing and cut output. Each LocaleCase sets or unsets the three
 * settings, reads one record and frees it; the settings are unset when the cases end.
 */
#include "qlg2loc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A null setting is unset and an empty one is set to "". A null name expects no record and a
// nonzero error, and a codepage of 0 skips the code page check.
struct LocaleCase {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  const char* name;  // null: no record
  int codepage;      // 0: not checked
};

TEST(Qlg2GetLocale, SettingsInOrder) {
  // The last case shows that a neutral LC_ALL ends the search with no record, even though LANG
  // names de_DE.
  const LocaleCase cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE", 1208},
      {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR", 1208},
      {"it_IT.ISO-8859-1", "fr_FR.UTF-8", "de_DE.UTF-8", "it_IT", 819},
      {"", nullptr, "en_US.UTF-8", "en_US", 1208},
      {nullptr, nullptr, "pt_BR.utf8", "pt_BR", 1208},
      {nullptr, nullptr, nullptr, nullptr, 0},
      {nullptr, nullptr, "C", nullptr, 0},
      {nullptr, nullptr, "POSIX", nullptr, 0},
      {"C.UTF-8", nullptr, "de_DE.UTF-8", nullptr, 0},
  };
  for (const LocaleCase& c : cases) {
    const char* values[] = {c.lcAll, c.lcMessages, c.lang};
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; ++i) {
      if (values[i] == nullptr) {
        unsetenv(names[i]);
      } else {
        setenv(names[i], values[i], 1);
      }
    }
    std::string label = std::string(c.lcAll ? c.lcAll : "-") + "/" +
                        (c.lcMessages ? c.lcMessages : "-") + "/" + (c.lang ? c.lang : "-");
    // Starting error at -5 shows that QLG2_GetLocale wrote it in every case.
    int error = -5;
    QLG2_LocaleRecord* r = QLG2_GetLocale(0, 0, 0, &error);
    if (c.name == nullptr) {
      EXPECT_EQ(r, nullptr) << label;
      EXPECT_NE(error, 0) << label;
    } else {
      ASSERT_NE(r, nullptr) << label;
      EXPECT_EQ(error, 0);
      EXPECT_STREQ(r->name, c.name) << label;
      if (c.codepage != 0) {
        EXPECT_EQ(r->codepage, c.codepage) << label;
      }
    }
    // Freeing also runs for the null results, where the delete does nothing.
    QLG2_FreeLocale(r);
  }
  for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(n);
}

TEST(Qlg2Translate, Utf8ToCodePages) {
  const std::string text = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac";  // "Grüße €"
  char out[64];
  size_t count = 99;
  int error = -1;
  ASSERT_EQ(QLG2_TranslateString(437, out, sizeof out, 1208, text.data(), text.size(), &count, 0,
                                 &error), 0);
  // ü is 0x81, ß 0xe1 in 437; the euro sign has no place there: the substitute.
  EXPECT_EQ(std::string(out, count), std::string("Gr\x81\xe1" "e \x7f"));
  // The same code page on both sides returns the bytes unchanged.
  ASSERT_EQ(QLG2_TranslateString(1208, out, sizeof out, 1208, text.data(), text.size(), &count, 0,
                                 &error), 0);
  EXPECT_EQ(std::string(out), text);
  ASSERT_EQ(QLG2_TranslateString(819, out, sizeof out, 1208, "\xc3\xa9", 2, &count, 0, &error), 0);
  EXPECT_EQ(std::string(out), "\xe9");
}

TEST(Qlg2Translate, UnknownCodePageAndSmallTargetFail) {
  char out[4] = "xyz";
  size_t count = 0;
  int error = 0;
  // An unknown target CCSID fails; the target that held "xyz" is left "" and error is set.
  EXPECT_EQ(QLG2_TranslateString(99999, out, sizeof out, 1208, "abc", 3, &count, 0, &error), -1);
  EXPECT_NE(error, 0);
  EXPECT_STREQ(out, "");
  // Six bytes into a 4-byte target are cut to three plus the terminator, and count reports the 3
  // bytes written.
  EXPECT_EQ(QLG2_TranslateString(1208, out, sizeof out, 1208, "abcdef", 6, &count, 0, &error), -1);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(count, 3u);
}

}  // namespace
