/*
 * Checks how PatchFileName splits a patch cabinet's name into product, platform, full platform,
 * target and fixpack, and which names it marks valid. The first test runs a table of names through
 * the parser and through a copy of each parsed object. The second test checks that each kind of
 * problem writes its own trace line to the test log. It finds that line by comparing the log's
 * text before and after one name is parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "patch/PatchFileName.h"
#include "patch_test_env.h"

namespace {

// The table fixes current behaviour. A doubled underscore is accepted. A four-character product, a
// missing separator or an extra field empties every field but leaves the name valid. An unknown
// platform keeps product and platform but empties target and fixpack and clears the flag. For
// example, "li6243" gives platform "li" and full platform "li6243", while "unix64" gives "unix64"
// for both.
TEST(PatchFileNameTest, Fields) {
  struct Case {
    const char* name;
    const char* product;
    const char* platform;
    const char* fullPlatform;
    const char* target;
    const char* fixpack;
    bool valid;
  } cases[] = {
      {"yez_li6243_qvma_fp0001.tar", "yez", "li", "li6243", "qvma", "fp0001", true},
      {"yez_lia6243_qvma_fp0001.tar", "yez", "lia", "lia6243", "qvma", "fp0001", true},
      {"yez_lpp1_qvma_fp0001.tar", "yez", "lpp", "lpp1", "qvma", "fp0001", true},
      {"yez_sol606_qprts_fp1.tar.gz", "yez", "sol", "sol606", "qprts", "fp1", true},
      {"yez_winnt_qhub_fp0001.cab", "yez", "winnt", "winnt", "qhub", "fp0001", true},
      {"yez__winnt_qhub_fp0001.cab", "yez", "winnt", "winnt", "qhub", "fp0001", true},
      {"yez_unix64_qbnx_fp9.cab", "yez", "unix64", "unix64", "qbnx", "fp9", true},
      {"yez_winnt_qprtd_fp0002", "yez", "winnt", "winnt", "qprtd", "fp0002", true},
      // A four-character product leaves every field empty, yet still valid.
      {"yezz_li6243_qvma_fp0001.tar", "", "", "", "", "", true},
      {"yezzli6243_qvma_fp0001.tar", "", "", "", "", "", true},
      {"yez_winnt_qvma_fp0001_x.cab", "", "", "", "", "", true},
      // An unknown platform clears the flag.
      {"yez_xyz_qvma_fp0001.cab", "yez", "xyz", "xyz", "", "", false},
      // Targets compare exactly.
      {"yez_winnt_QHUB_fp0001.cab", "yez", "winnt", "winnt", "QHUB", "", true},
      {"yez_winnt_qfoo_fp0001.cab", "yez", "winnt", "winnt", "qfoo", "", true},
  };
  for (const Case& c : cases) {
    PatchFileName name(c.name);
    // Every failure below is labelled with the cabinet name, so the broken row can be found in the
    // table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name.getProduct(), c.product);
    EXPECT_EQ(name.getPlatform(), c.platform);
    EXPECT_EQ(name.getFullPlatform(), c.fullPlatform);
    EXPECT_EQ(name.getTarget(), c.target);
    EXPECT_EQ(name.getFixpack(), c.fixpack);
    EXPECT_EQ(name.isValid(), c.valid);
    // The copy must carry the fixpack and the valid flag as well as the parsed fields.
    PatchFileName copy(name);
    EXPECT_EQ(copy.getFixpack(), c.fixpack);
    EXPECT_EQ(copy.isValid(), c.valid);
  }
}

TEST(PatchFileNameTest, ProblemsAreTracedInTheLog) {
  struct Case {
    const char* name;
    const char* trace;
  } cases[] = {
      {"yez_winnt_qvma_fp0002", "invalid fixpack level in patch file name: fp0002"},
      {"yez_winnt_QHUB_fp0001.cab", "Invalid target: QHUB"},
      {"yez_xyz_qvma_fp0001.cab", "invalid platform architecture in patch file name: xyz"},
      {"yezz_li6243_qvma_fp0001.tar", "invalid product in patch file name: yezz"},
      {"yezzli6243_qvma_fp0001.tar", "invalid patch file name: yezzli6243_qvma_fp0001.tar"},
  };
  for (const Case& c : cases) {
    // Only the log text appended while this one name is parsed is searched, so traces left by
    // earlier rows cannot satisfy the check.
    size_t before = readText(testLogFile()).size();
    PatchFileName name(c.name);
    std::string added = readText(testLogFile()).substr(before);
    // The trace is matched together with the "): " before it and the newline after it. It must
    // therefore end a log line and cannot be part of a longer message.
    EXPECT_NE(added.find(std::string("): ") + c.trace + "\n"), std::string::npos) << added;
  }
}

}  // namespace
