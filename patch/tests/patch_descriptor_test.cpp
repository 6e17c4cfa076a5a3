/*
 * Tests PatchDescriptor::parseFile on patch.ini texts built from a base ProductInfo section.
 * Covered are the required and optional product keys, product code normalisation, the lists read
 * from the PreReqs, Dependents and command sections, trace lines for absent optional parts, the
 * codes and messages of failures, and the list and required-property helpers. The fixture writes
 * each text to one temporary patch.ini and resets status_ before each parse, so every check sees
 * only the record of its own parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch/PatchDescriptor.h"
#include "patch_test_env.h"

namespace {

using Texts = std::vector<std::string>;

const char kProductInfo[] =
    "[ProductInfo]\n"
    "productCode = ez\n"
    "patchName = yez_winnt_qvma_fp0001\n"
    "patchDescriptiveName = Fix pack 1 for the agent\n"
    "productVer = 06\n"
    "productRel = 10\n"
    "productMod = 00\n"
    "productLvl = 01\n";

class PatchDescriptorTest : public ::testing::Test {
 protected:
  // Parses `text` as a patch.ini; the status record is kept in status_.
  std::unique_ptr<PatchDescriptor> parse(const std::string& text) {
    writeFile(dir_.file("patch.ini"), text);
    status_ = StatusRecord();
    return PatchDescriptor::parseFile(dir_.file("patch.ini"), &status_);
  }

  TempDir dir_;
  StatusRecord status_;
};

TEST_F(PatchDescriptorTest, ProductInfo) {
  // productBinArch splits at commas and at runs of spaces, which gives three entries.
  auto descriptor = parse(std::string(kProductInfo) +
                          "productBinArch = winnt, x86  tms\n"
                          "productEXE = yezagent.exe\n");
  ASSERT_NE(descriptor, nullptr) << status_.message;
  EXPECT_EQ(status_.code, 0);
  // The two-letter code "ez" comes back as "yez".
  EXPECT_EQ(descriptor->getProductCode(), "yez");
  EXPECT_EQ(descriptor->getPatchName(), "yez_winnt_qvma_fp0001");
  EXPECT_EQ(descriptor->getPatchDescriptiveName(), "Fix pack 1 for the agent");
  ASSERT_NE(descriptor->getVersion(), nullptr);
  EXPECT_EQ(descriptor->getVersion()->getDottedVersionString(), "06.10.00.01");
  EXPECT_EQ(descriptor->getProductBinArch(), (Texts{"winnt", "x86", "tms"}));
  EXPECT_EQ(descriptor->getProductEXE(), "yezagent.exe");
  EXPECT_TRUE(descriptor->getPrereqs().empty());
  EXPECT_TRUE(descriptor->getDependents().empty());
  EXPECT_TRUE(descriptor->getPrePatchCommands().empty());
  EXPECT_TRUE(descriptor->getPreCommands().empty());
  EXPECT_TRUE(descriptor->getPostCommands().empty());
}

TEST_F(PatchDescriptorTest, ProductCodesAreNormalised) {
  struct Case {
    const char* code;
    const char* normal;
  } cases[] = {{"YHZ", "yhz"}, {"ez", "yez"}, {"HZ", "yhz"}, {"yez", "yez"}, {"ABCD", "abcd"}};
  for (const Case& c : cases) {
    std::string text = kProductInfo;
    // 16 is the length of "productCode = ez", so the whole key and value are replaced.
    text.replace(text.find("productCode = ez"), 16, std::string("productCode = ") + c.code);
    auto descriptor = parse(text);
    ASSERT_NE(descriptor, nullptr) << c.code;
    EXPECT_EQ(descriptor->getProductCode(), c.normal) << c.code;
  }
}

TEST_F(PatchDescriptorTest, SectionsOfProductsAndCommands) {
  auto descriptor = parse(std::string(kProductInfo) +
                          "[PreReqs]\nyhz = 06.10.00.00\nUI = 061002\n"
                          "[Dependents]\nYEZ\nqa = ignored\n"
                          "[PrePatchCommands]\nstop.bat\n"
                          "[PreCommands]\nset X=1\ncmd2\ncmd10\ncmd2\n"
                          "[PostCommands]\nb.bat\na.bat\n");
  ASSERT_NE(descriptor, nullptr) << status_.message;
  // Prereq keys are normalised like product codes, so "UI" becomes "yui".
  EXPECT_EQ(descriptor->getPrereqs(), (Texts{"yhz", "yui"}));
  Version version;
  ASSERT_TRUE(descriptor->getPrereqVersion("yhz", version));
  EXPECT_EQ(version.getDottedVersionString(), "06.10.00.00");
  ASSERT_TRUE(descriptor->getPrereqVersion("yui", version));
  // The short "061002" is read as 06, 10, 02 with the missing level filled in as 00.
  EXPECT_EQ(version.getDottedVersionString(), "06.10.02.00");
  Version untouched(std::string("01.02.03.04"));
  // An unknown prereq leaves the Version argument as it was.
  EXPECT_FALSE(descriptor->getPrereqVersion("yvz", untouched));
  EXPECT_EQ(untouched.getDottedVersionString(), "01.02.03.04");
  EXPECT_FALSE(descriptor->getPrereqVersion("UI", untouched));  // only the normalised code

  // Key-only lines and keys with values count alike; "qa = ignored" contributes only its
  // normalised key "yqa".
  EXPECT_EQ(descriptor->getDependents(), (Texts{"yez", "yqa"}));
  EXPECT_EQ(descriptor->getPrePatchCommands(), Texts{"stop.bat"});
  // Sorted, once each, and only the text before "=".
  EXPECT_EQ(descriptor->getPreCommands(), (Texts{"cmd10", "cmd2", "set X"}));
  EXPECT_EQ(descriptor->getPostCommands(), (Texts{"a.bat", "b.bat"}));
}

TEST_F(PatchDescriptorTest, AbsentOptionalSectionsAreTraced) {
  // The length of the shared test log is measured first, so only the lines added by this parse are
  // searched.
  size_t before = readText(testLogFile()).size();
  auto descriptor = parse(std::string(kProductInfo) + "[PostCommands]\nrun.bat\n");
  ASSERT_NE(descriptor, nullptr);
  std::string added = readText(testLogFile()).substr(before);
  for (const char* name : {"PreReqs", "Dependents", "PrePatchCommands", "PreCommands"}) {
    EXPECT_NE(added.find(std::string("): No ") + name + " section found\n"), std::string::npos) << name;
  }
  // A section that is present produces no "No ... section found" trace.
  EXPECT_EQ(added.find("): No PostCommands section found"), std::string::npos);
  EXPECT_NE(added.find("): skipping optional property productBinArch\n"), std::string::npos);
  EXPECT_NE(added.find("): skipping optional property productEXE\n"), std::string::npos);
}

TEST_F(PatchDescriptorTest, Failures) {
  // Removes the whole "key = value" line of the base text, including its line feed.
  auto without = [](const std::string& key) {
    std::string text = kProductInfo;
    size_t at = text.find(key + " =");
    text.erase(at, text.find('\n', at) - at + 1);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    int code;
    std::string message;
  } cases[] = {
      {"no product section", "[PreReqs]\nyhz = 06100000\n", 6,
       "Missing required section: ProductInfo"},
      {"section names match exactly", "[productinfo]\nproductCode = yez\n", 6,
       "Missing required section: ProductInfo"},
      {"one key missing", without("productLvl"), 7, "Missing required property: productLvl"},
      {"the last missing key is named", without("patchName") + "productBinArch = x\n", 7,
       "Missing required property: patchName"},
      {"two missing, the later one named",
       [&] {
         std::string text = without("patchName");
         // 16 is the length of "productMod = 00\n", so the line goes with its line feed.
         text.erase(text.find("productMod = 00\n"), 16);
         return text;
       }(),
       7, "Missing required property: productMod"},
  };
  for (const Case& c : cases) {
    // A missing section gives code 6 and a missing key code 7. When several keys are missing, the
    // message names the later one.
    EXPECT_EQ(parse(c.text), nullptr) << c.name;
    EXPECT_EQ(status_.code, c.code) << c.name;
    EXPECT_EQ(status_.message, c.message) << c.name;
  }
  // The failures also log "Error parsing patch file".
  EXPECT_NE(readText(testLogFile()).find("): Error parsing patch file\n"), std::string::npos);

  StatusRecord status;
  EXPECT_EQ(PatchDescriptor::parseFile(dir_.file("absent.ini"), &status), nullptr);
  // A missing file keeps the ini parse's code 5.
  EXPECT_EQ(status.code, 5);
}

TEST_F(PatchDescriptorTest, KeyBeforeFirstSectionStillParses) {
  // The stray key gives code 4, but the descriptor is still built.
  auto descriptor = parse(std::string("stray\n") + kProductInfo);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(status_.code, 4);
  EXPECT_EQ(status_.message, "Properites start before section definition");
}

TEST_F(PatchDescriptorTest, ShortVersionPartsStayShort) {
  std::string text = kProductInfo;
  // "7" stays one digit, while "0123" is cut to "01", so the version string is "7" + "10" + "00" +
  // "01" = "7100001".
  text.replace(text.find("productVer = 06"), 15, "productVer = 7");
  text.replace(text.find("productLvl = 01"), 15, "productLvl = 0123");
  auto descriptor = parse(text);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->getVersion()->getVV(), "7");
  EXPECT_EQ(descriptor->getVersion()->getFF(), "01");
  EXPECT_EQ(descriptor->getVersion()->getVersionString(), "7100001");
}

TEST_F(PatchDescriptorTest, PropertyHelpers) {
  // The helpers are used directly on a hand-built section, without any file.
  IniSection section("ProductInfo");
  section.setProperty("list", "a,b  c,,");
  PatchDescriptor descriptor;
  StatusRecord status;
  Texts list = {"old"};
  // "a,b  c,," gives {"a","b","c"}: empty pieces are dropped and the earlier contents replaced.
  EXPECT_TRUE(descriptor.getListProperty(section, "list", list, &status));
  EXPECT_EQ(list, (Texts{"a", "b", "c"}));
  EXPECT_EQ(status.code, 0);
  EXPECT_FALSE(descriptor.getListProperty(section, "none", list, &status));
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(status.message, "Missing required property: none");
  std::string value;
  // A null status record is accepted.
  EXPECT_FALSE(descriptor.getRequiredProperty(section, "other", value, nullptr));
  EXPECT_TRUE(descriptor.getRequiredProperty(section, "list", value, nullptr));
  // The required-property helper returns the raw value without splitting it.
  EXPECT_EQ(value, "a,b  c,,");
}

}  // namespace
