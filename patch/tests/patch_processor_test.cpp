/*
 * Exercises PatchProcessor on cabinets built by the fixture. It covers unpacking the descriptor
 * alone or the whole cabinet into home/temp/<product>, and refusing unsafe entry names, overlong
 * targets and links. It also covers removing the work folder, tracing creation and destruction,
 * checking prerequisite versions, and refusing patches whose server is running. Each test prepares
 * the installation and cabinet first and then drives one processor step. It then checks the
 * returned flag, the StatusRecord's code and message, the files left on disk and the installer
 * log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "patch/MessageCatalog.h"
#include "patch/PatchProcessor.h"
#include "cab_fixture.h"
#include "installer_fixture.h"
#include "win_errors.h"
#include "patch_processor_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kIni = patchIni("ez", "06.20.00.03");

class PatchUnpackTest : public PatchProcessorTest {};

// extractINI writes only patch.ini, yet it recreates every folder of the cabinet. The tree
// therefore holds updated_files/bin as an empty folder and nothing else.
TEST_F(PatchUnpackTest, ExtractIniGivesTheDescriptorAndTheCabinetsEmptyFolders) {
  auto processor = processorFor(makePatch(
      "yez_winnt_qvma_fp0001.cab", {{"patch.ini", kIni}, {"updated_files/bin/x", "x bytes"}}));
  StatusRecord status;
  ASSERT_TRUE(processor->extractINI(&status)) << status.message;
  // The work folder is temp plus the product taken from the cabinet name: "yez_winnt_..." unpacks
  // into temp/yez.
  std::string work = install.path("temp/yez");
  EXPECT_EQ(processor->getWorkDir(), work);
  EXPECT_EQ(readText(work + "/patch.ini"), kIni);
  EXPECT_TRUE(fs::is_directory(work + "/updated_files/bin"));
  EXPECT_TRUE(fs::is_empty(work + "/updated_files/bin"));
  EXPECT_EQ(treeOf(work),
            (Tree{{"patch.ini", kIni.size()}, {"updated_files/", 0}, {"updated_files/bin/", 0}}));
  EXPECT_NE(install.logText().find("Extracted " + work + "/patch.ini"), std::string::npos);
  EXPECT_EQ(status.code, 0);
}

TEST_F(PatchUnpackTest, ExtractGivesEveryFileByteEqual) {
  std::string binary;
  // (i * 7919) % 251 gives 70000 bytes of many different values, nulls included. For i = 1 the
  // byte is 7919 - 31 * 251 = 138.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 251);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"patch.ini", kIni},
      {"updated_files/bin/x", binary},
      {"updated_files/y.txt", "why\r\n"},
      {"scripts/post.bat", "echo done\n"}};
  auto processor = processorFor(makePatch("yez_winnt_qvma_fp0001.cab", files));
  StatusRecord status;
  ASSERT_TRUE(processor->extract(&status)) << status.message;
  // y.txt holds "\r\n", so the byte comparison also shows that line endings are not converted.
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(readText(install.path("temp/yez/" + name)), bytes) << name;
  }
}

// initialize parses patch.ini only from the top of the cabinet. A copy in a subfolder gives code
// 5, no descriptor and a log of the load failure. The subfolder is still created, but its
// patch.ini is not written.
TEST_F(PatchUnpackTest, InitializeParsesTheDescriptorAtTheTopOnly) {
  auto good = processorFor(makePatch("yez_winnt_qvma_fp0001.cab", {{"patch.ini", kIni}}));
  StatusRecord status;
  ASSERT_TRUE(good->initialize(&status)) << status.message;
  ASSERT_NE(good->getPatchDescriptor(), nullptr);
  EXPECT_EQ(good->getPatchDescriptor()->getProductCode(), "yez");
  EXPECT_NE(install.logText().find("PatchProcessor::initialize() retval [1]"), std::string::npos);

  // A different product, yqz, gives this cabinet its own work folder, temp/yqz, apart from the
  // first processor's.
  auto nested = processorFor(makePatch("yqz_winnt_qvma_fp0001.cab", {{"sub/patch.ini", kIni}}));
  EXPECT_FALSE(nested->initialize(&status));
  EXPECT_EQ(status.code, 5);
  EXPECT_EQ(nested->getPatchDescriptor(), nullptr);
  EXPECT_TRUE(fs::is_directory(install.path("temp/yqz/sub")));
  EXPECT_FALSE(fs::exists(install.path("temp/yqz/sub/patch.ini")));
  std::string log = install.logText();
  EXPECT_NE(log.find("Unable to load patch.ini contents for: "), std::string::npos);
  EXPECT_NE(log.find("PatchProcessor::initialize() retval [0]"), std::string::npos);
}

TEST_F(PatchUnpackTest, UnreadableCabinetsGiveThreeWithTheErrorNumber) {
  std::string good =
      makePatch("yez_winnt_qvma_fp0001.cab",
                {{"patch.ini", kIni}, {"updated_files/bin/x", std::string(40000, 'q')}});
  std::string cut = install.path("patches/yqz_winnt_qvma_fp0002.cab");
  fs::copy_file(good, cut);
  // The truncated copy keeps half the bytes of the good cabinet.
  ASSERT_TRUE(truncateTo(cut, static_cast<long>(fs::file_size(good) / 2)));
  const std::vector<std::pair<std::string, int>> cases = {
      {install.path("patches/yez_winnt_qvma_fp0009.cab"), 2}, {cut, 13}};
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    auto processor = processorFor(path);
    StatusRecord status;
    EXPECT_FALSE(processor->extract(&status));
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(status.message, formatMessage("PP_CAB_EXTRACT", path.c_str(), error));
    EXPECT_NE(install.logText().find("ERROR"), std::string::npos);
  }
}

// Each row builds a fresh cabinet and overwrites the stored name in place. Every replacement is 11
// characters, the length of "zz\evil.txt", so only the name bytes change and the cabinet layout
// stays intact.
TEST_F(PatchUnpackTest, HostileEntriesAreRefusedBeforeAnythingIsWritten) {
  // gcab stores "zz\evil.txt"; the names below are written over it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"parent component", "..\\evil.txt"},
      {"parent component deeper", "z\\..\\il.txt"},
      {"leading backslash", "\\z\\evil.txt"},
      {"leading slash", "/z\\evil.txt"},
      {"drive letter", "C:\\evil.txt"},
      {"control character", std::string("zz\\ev\x01l.txt")},
      {"line feed", std::string("zz\\ev\nl.txt")},
  };
  for (const auto& [what, name] : cases) {
    SCOPED_TRACE(what);
    std::string cabinet =
        makePatch("yez_winnt_qvma_fp0001.cab", {{"patch.ini", kIni}, {"zz/evil.txt", "evil"}});
    ASSERT_TRUE(replaceInFile(cabinet, "zz\\evil.txt", name));
    // Both initialize and extract must refuse before writing anything. The home tree, minus the
    // log folder, is compared before and after each run.
    for (bool whole : {false, true}) {
      Tree before = treeOf(install.home(), "patchlogs");
      auto processor = processorFor(cabinet);
      StatusRecord status;
      EXPECT_FALSE(whole ? processor->extract(&status) : processor->initialize(&status));
      EXPECT_EQ(status.code, 3);
      EXPECT_EQ(status.message, formatMessage("PP_CAB_EXTRACT", cabinet.c_str(), 13));
      EXPECT_EQ(treeOf(install.home(), "patchlogs"), before);
    }
    // No temp folder may appear at all, and nothing may land at /z/evil.txt, where the
    // leading-slash name would resolve.
    EXPECT_FALSE(fs::exists(install.path("temp")));
    EXPECT_FALSE(fs::exists("/z/evil.txt"));
    EXPECT_NE(install.logText().find("Cabinet entry refused"), std::string::npos);
  }
}

// Targets of 259 and 260 characters unpack. A target of 261 is refused with code 3 and error 13,
// and no temp folder is left.
TEST_F(PatchUnpackTest, ATargetLongerThan260CharactersIsRefused) {
  std::string context = install.path("temp/yez/");
  for (size_t length : {259u, 260u, 261u}) {
    SCOPED_TRACE(length);
    // A name of 100-character folders making a target of exactly `length`.
    size_t nameLength = length - context.size();
    std::string name;
    while (nameLength - name.size() > 101) name += std::string(100, 'd') + "/";
    name += std::string(nameLength - name.size(), 'f');
    ASSERT_EQ(context.size() + name.size(), length);
    // temp is cleared each round so the refused case can show that no work folder was made.
    fs::remove_all(install.path("temp"));
    auto processor =
        processorFor(makePatch("yez_winnt_qvma_fp0001.cab", {{"patch.ini", kIni}, {name, "long"}}));
    StatusRecord status;
    bool done = processor->extract(&status);
    if (length <= 260) {
      EXPECT_TRUE(done) << status.message;
      EXPECT_EQ(readText(context + name), "long");
    } else {
      EXPECT_FALSE(done);
      EXPECT_EQ(status.code, 3);
      EXPECT_EQ(status.message,
                formatMessage("PP_CAB_EXTRACT", processor->getPatchFilename().c_str(), 13));
      EXPECT_FALSE(fs::exists(install.path("temp")));
    }
  }
}

// Covers two kinds of failure. First, a file named temp blocks the work folder itself, which gives
// code 3 with ERROR_PP_MAKE_DIR as the status message. Second, a file entry named a blocks the
// folder that a/b.txt needs. That gives PP_CAB_EXTRACT with the ENOTDIR error number and logs
// ERROR_PP_MAKE_DIR for the parent with its trailing slash. Entries unpacked before the failure
// stay on disk.
TEST_F(PatchUnpackTest, FoldersThatCannotBeMadeGiveTheirFailures) {
  std::string cabinet =
      makePatch("yez_winnt_qvma_fp0001.cab", {{"patch.ini", kIni}, {"a/b.txt", "b"}});
  // The work folder itself: "temp" is a file.
  writeFile(install.path("temp"), "not a folder");
  auto processor = processorFor(cabinet);
  StatusRecord status;
  EXPECT_FALSE(processor->extract(&status));
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(status.message, formatMessage("ERROR_PP_MAKE_DIR", install.path("temp/yez").c_str()));

  // A parent inside the work folder: the cabinet's own file "a" stands where
  // "a/b.txt" needs a folder.
  fs::remove(install.path("temp"));
  std::string clash = makePatch("yez_winnt_qvma_fp0002.cab",
                                {{"patch.ini", kIni}, {"a", "a file"}, {"z/b.txt", "b"}});
  // "z\b.txt" and "a\b.txt" are the same length, so only the stored name bytes change.
  ASSERT_TRUE(replaceInFile(clash, "z\\b.txt", "a\\b.txt"));
  auto clashing = processorFor(clash);
  EXPECT_FALSE(clashing->extract(&status));
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(status.message, formatMessage("PP_CAB_EXTRACT", clash.c_str(),
                                          static_cast<int>(win::errorFromErrno(ENOTDIR))));
  std::string log = install.logText();
  EXPECT_NE(log.find(formatMessage("ERROR_PP_MAKE_DIR", install.path("temp/yez/a/").c_str())),
            std::string::npos);
  EXPECT_EQ(readText(install.path("temp/yez/patch.ini")), kIni);
  EXPECT_EQ(readText(install.path("temp/yez/a")), "a file");
}

// Each planted leftover is tried before both extractINI and extract. Afterwards temp/yez must be a
// real folder holding only the cabinet's content. The outside folder that the links point to must
// keep its three entries.
TEST_F(PatchUnpackTest, EveryUnpackingStartsFromAFreshWorkFolder) {
  // Whatever stands at the work folder's path is removed, and a link there
  // is not followed: its target keeps its contents.
  std::string cabinet = makePatch("yez_winnt_qvma_fp0001.cab",
                                  {{"patch.ini", kIni}, {"a/b.txt", "b"}});
  std::string outside = install.path("outside");
  // The sizes 4 and 5 are the byte lengths of "keep" and "keep2" written below.
  const Tree kept{{"keep.txt", 4}, {"sub/", 0}, {"sub/keep2.txt", 5}};
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a left-over tree", [&] {
         fs::create_directories(install.path("temp/yez/old"));
         writeFile(install.path("temp/yez/a"), "left over");
         writeFile(install.path("temp/yez/old/stale.txt"), "stale");
       }},
      {"a file", [&] { writeFile(install.path("temp/yez"), "a file"); }},
      {"a link to a folder", [&] { fs::create_directory_symlink(outside, install.path("temp/yez")); }},
      {"a dangling link", [&] { fs::create_symlink(install.path("none"), install.path("temp/yez")); }},
      {"a link inside the tree", [&] {
         fs::create_directories(install.path("temp/yez"));
         fs::create_directory_symlink(outside, install.path("temp/yez/a"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool whole : {false, true}) {
      // The temp and outside folders are rebuilt for every run, so one plant cannot affect the
      // next run.
      fs::remove_all(install.path("temp"));
      fs::remove_all(outside);
      fs::create_directories(outside + "/sub");
      writeFile(outside + "/keep.txt", "keep");
      writeFile(outside + "/sub/keep2.txt", "keep2");
      fs::create_directories(install.path("temp"));
      c.plant();
      auto processor = processorFor(cabinet);
      StatusRecord status;
      ASSERT_TRUE(whole ? processor->extract(&status) : processor->extractINI(&status))
          << status.message;
      EXPECT_FALSE(fs::is_symlink(install.path("temp/yez")));
      Tree expected{{"patch.ini", kIni.size()}, {"a/", 0}};
      // extractINI leaves the folder a/ empty, while extract also writes the one-byte b.txt.
      if (whole) expected["a/b.txt"] = 1;
      EXPECT_EQ(treeOf(install.path("temp/yez")), expected);
      EXPECT_EQ(treeOf(outside), kept);
    }
  }
}

// The extracted hook is called with each written target. When swap.txt lands, the row plants its
// link. The next entry, x/late.txt, must then be refused, with the row's reason logged.
TEST_F(PatchUnpackTest, LinksPutInPlaceDuringTheUnpackingAreNotWrittenThrough) {
  // Right after the first file is unpacked, another process plants a link to
  // a folder outside: the next entry is refused and nothing lands outside.
  std::string cabinet = makePatch(
      "yez_winnt_qvma_fp0001.cab", {{"patch.ini", kIni}, {"swap.txt", "s"}, {"x/late.txt", "l"}});
  std::string outside = install.path("outside");
  std::string work = install.path("temp/yez");
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  } cases[] = {
      {"the work folder swapped for a link", [&] {
         fs::rename(work, install.path("temp/moved"));
         fs::create_directory_symlink(outside, work);
       }, "the work folder was replaced"},
      {"a link where a folder of the entry goes", [&] {
         fs::create_directory_symlink(outside, work + "/x");
       }, "passes through a link"},
      {"a link where the entry's file goes", [&] {
         fs::create_directories(work + "/x");
         fs::create_symlink(outside + "/late.txt", work + "/x/late.txt");
       }, "passes through a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(install.path("temp"));
    fs::remove_all(outside);
    fs::create_directories(outside);
    auto processor = processorFor(cabinet);
    StatusRecord status;
    // The hook is static, so it is cleared right after extract to keep it out of later tests.
    PatchProcessor::setExtractedHookForTest([&](const std::string& target) {
      if (target == work + "/swap.txt") c.plant();
    });
    EXPECT_FALSE(processor->extract(&status));
    PatchProcessor::setExtractedHookForTest(nullptr);
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(status.message, formatMessage("PP_CAB_EXTRACT", cabinet.c_str(), 13));
    // outside must stay empty in every row, which shows that no write went through a planted link.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_NE(install.logText().find(std::string("Cabinet entry refused (") + c.reason +
                                     "): x/late.txt"),
              std::string::npos);
  }
}

// cleanUp succeeds once with code 0. A second call finds no folder and sets code 27 with
// ERROR_PP_RM_DIR naming the work folder.
TEST_F(PatchUnpackTest, CleanUpRemovesTheWorkFolderAndReports27WhenItIsMissing) {
  auto processor = processorFor(
      makePatch("yez_winnt_qvma_fp0001.cab", {{"patch.ini", kIni}, {"updated_files/bin/x", "x"}}));
  StatusRecord status;
  ASSERT_TRUE(processor->extract(&status));
  EXPECT_TRUE(processor->cleanUp(&status));
  EXPECT_FALSE(fs::exists(install.path("temp/yez")));
  EXPECT_EQ(status.code, 0);
  EXPECT_FALSE(processor->cleanUp(&status));
  EXPECT_EQ(status.code, 27);
  EXPECT_EQ(status.message, formatMessage("ERROR_PP_RM_DIR", install.path("temp/yez").c_str()));
}

TEST_F(PatchUnpackTest, CreateAndDestroyAreTraced) {
  std::string path = install.path("patches/yez_winnt_qvma_fp0001.cab");
  // createProcessor is given a path with no cabinet behind it. The processor still reports the
  // path and has no descriptor until initialize runs.
  PatchProcessor* processor = PatchProcessor::createProcessor(path, install.home(), nullptr);
  EXPECT_EQ(processor->getPatchFilename(), path);
  EXPECT_EQ(processor->getPatchDescriptor(), nullptr);
  delete processor;
  std::string log = install.logText();
  // The entry trace shows both the cabinet path and the home folder, in that order.
  EXPECT_NE(log.find("PatchProcessor::createProcessor(" + path + ", " + install.home() + ") entry"),
            std::string::npos);
  EXPECT_NE(log.find("PatchProcessor::~PatchProcessor() exit"), std::string::npos);
}

// Version checks: installed components, a descriptor, the expected result.
struct PrereqCase {
  const char* what;
  std::string fileName;
  std::string ini;
  std::vector<VersionFile> installed;
  // code is the expected status code. Zero means checkPrereqs must return true and leave the
  // message empty.
  int code;
  std::string message;
};

TEST_F(PatchProcessorTest, CheckPrereqsComparesInstalledVersions) {
  const VersionFile ez0620003{"yez_agent.ver", "ez", "06200003", "AGENT"};
  const std::string agent = "yez_winnt_qvma_fp0001.cab";
  const std::vector<PrereqCase> cases = {
      {"equal versions pass", agent, patchIni("ez", "06.20.00.03"), {ez0620003}, 0, ""},
      {"newer fix of the same release passes",
       agent,
       patchIni("ez", "06.20.01.00"),
       {ez0620003},
       0,
       ""},
      {"older patch",
       agent,
       patchIni("ez", "06.20.00.03"),
       {{"yez_agent.ver", "ez", "06.20.00.05", "AGENT"}},
       11,
       formatMessage("ERROR_PP_OLD_PATCH", "06.20.00.03", "06.20.00.05")},
      {"newer release",
       agent,
       patchIni("ez", "06.20.00.01"),
       {{"yez_agent.ver", "ez", "06.10.01.00", "AGENT"}},
       10,
       formatMessage("ERROR_PP_PREREQ_VER", "yez", "06.10.01.00", "06.20.00.00")},
      {"product missing",
       agent,
       patchIni("ez", "06.20.00.03"),
       {},
       9,
       formatMessage("ERROR_PP_MISSING_PROD", "yez")},
      {"product installed as another type",
       "yez_winnt_qhub_fp0001.cab",
       patchIni("ez", "06.20.00.03"),
       {ez0620003},
       9,
       formatMessage("ERROR_PP_MISSING_PROD", "yez")},
      {"prerequisite missing",
       agent,
       patchIni("ez", "06.20.00.03", "qz = 06.20.00.01\n"),
       {ez0620003},
       9,
       formatMessage("ERROR_PP_MISSING_PREREQ", "yqz 06.20.00.01")},
      {"prerequisite without version needs the default",
       agent,
       patchIni("ez", "06.20.00.03", "qz\n"),
       {ez0620003},
       9,
       formatMessage("ERROR_PP_MISSING_PREREQ", "yqz 06.10.00.00")},
      {"prerequisite too old",
       agent,
       patchIni("ez", "06.20.00.03", "qz = 06.20.00.01\n"),
       {ez0620003, {"yqz_agent.ver", "qz", "06.20.00.00", "AGENT"}},
       10,
       formatMessage("ERROR_PP_PREREQ_VER", "yqz", "06.20.00.00", "06.20.00.01")},
      {"prerequisite new enough",
       agent,
       patchIni("ez", "06.20.00.03", "qz = 06.20.00.01\n"),
       {ez0620003, {"yqz_agent.ver", "qz", "06.20.00.01", "AGENT"}},
       0,
       ""},
      {"ycz is looked up as the command-line component",
       agent,
       patchIni("ez", "06.20.00.03", "ycz = 06.20.00.00\n"),
       {ez0620003, {"ycz_cli.ver", "cz", "06.20.00.00", "CLI_COMPONENT"}},
       0,
       ""},
      {"ycz installed only as an agent is missing",
       agent,
       patchIni("ez", "06.20.00.03", "ycz = 06.20.00.00\n"),
       {ez0620003, {"ycz_agent.ver", "cz", "06.20.00.00", "AGENT"}},
       9,
       formatMessage("ERROR_PP_MISSING_PREREQ", "ycz 06.20.00.00")},
      {"ysq of a hub patch is looked up as an agent",
       "yhz_winnt_qhub_fp0001.cab",
       patchIni("hz", "06.20.00.03", "sq = 06.20.00.00\n"),
       {{"yhz_hubsrv.ver", "hz", "06.20.00.00", "HUBSRV"},
        {"ysq_agent.ver", "sq", "06.20.00.00", "AGENT"}},
       0,
       ""},
      {"another prerequisite of a hub patch is looked up as a hub server",
       "yhz_winnt_qhub_fp0001.cab",
       patchIni("hz", "06.20.00.03", "qz = 06.20.00.00\n"),
       {{"yhz_hubsrv.ver", "hz", "06.20.00.00", "HUBSRV"},
        {"yqz_agent.ver", "qz", "06.20.00.00", "AGENT"}},
       9,
       formatMessage("ERROR_PP_MISSING_PREREQ", "yqz 06.20.00.00")},
  };
  // Each row resets the installation and builds its own cabinet, so version files from earlier
  // rows cannot count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetInstallation(c.installed, {});
    auto processor = processorFor(makePatch(c.fileName, {{"patch.ini", c.ini}}));
    StatusRecord status;
    ASSERT_TRUE(processor->initialize(&status)) << status.message;
    EXPECT_EQ(processor->checkPrereqs(&status), c.code == 0);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, c.message);
    // Every failing row must also leave an ERROR line in the installer log.
    if (c.code != 0) {
      EXPECT_NE(install.logText().find("ERROR"), std::string::npos);
    }
  }
}

TEST_F(PatchProcessorTest, CheckPrereqsTracesEachPrerequisite) {
  resetInstallation(
      {{"yez_agent.ver", "ez", "06200003", "AGENT"}, {"yqz_agent.ver", "qz", "06200001", "AGENT"}},
      {});
  auto processor =
      processorFor(makePatch("yez_winnt_qvma_fp0001.cab",
                             {{"patch.ini", patchIni("ez", "06.20.00.03", "qz = 06.20.00.01\n")}}));
  StatusRecord status;
  ASSERT_TRUE(processor->initialize(&status));
  ASSERT_TRUE(processor->checkPrereqs(&status));
  std::string log = install.logText();
  EXPECT_NE(log.find("Check for prereq for yqz"), std::string::npos);
  EXPECT_NE(log.find("Comparing installed version 06200001 to required version 06200001."),
            std::string::npos);
  EXPECT_NE(log.find("Prereq verified."), std::string::npos);
}

struct ActiveCase {
  const char* what;
  std::string fileName;
  std::vector<VersionFile> installed;
  std::vector<std::string> running;
  int code;
  // messageId names the catalog text expected on stderr. It is nullptr when the patch must pass.
  const char* messageId;
};

// A qhub patch is refused with 35 only when its product is installed as a hub server and HZ is
// running. A qprts patch is refused with 36 when JZ is running; VZ alone does not count. An agent
// patch is not checked.
TEST_F(PatchProcessorTest, RunningServersRefuseTheirPatches) {
  const VersionFile hub{"yhz_hubsrv.ver", "hz", "06200000", "QORM_HUBSRV"};
  const VersionFile portal{"yvz_prtsrv.ver", "vz", "06200000", "QORM_PRTSRV"};
  const VersionFile hubAsAgent{"yhz_agent.ver", "hz", "06200000", "AGENT"};
  const std::vector<ActiveCase> cases = {
      {"hub server running", "yhz_winnt_qhub_fp0001.cab", {hub}, {"HZ"}, 35, "ERROR_QHUB_RUNNING"},
      {"hub server stopped", "yhz_winnt_qhub_fp0001.cab", {hub}, {"QZ"}, 0, nullptr},
      {"hub server not installed", "yhz_winnt_qhub_fp0001.cab", {}, {"HZ"}, 0, nullptr},
      {"hub installed only as an agent",
       "yhz_winnt_qhub_fp0001.cab",
       {hubAsAgent},
       {"HZ"},
       0,
       nullptr},
      {"portal server running",
       "yvz_winnt_qprts_fp0001.cab",
       {portal},
       {"JZ"},
       36,
       "ERROR_QPRTS_RUNNING"},
      {"portal server listed under its own letters only",
       "yvz_winnt_qprts_fp0001.cab",
       {portal},
       {"VZ"},
       0,
       nullptr},
      {"an agent patch is not checked",
       "yqz_winnt_qvma_fp0001.cab",
       {{"yqz_agent.ver", "qz", "06200000", "AGENT"}},
       {"QZ a"},
       0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetInstallation(c.installed, c.running);
    std::string path = install.path("patches/" + c.fileName);
    auto processor = processorFor(path);
    StatusRecord status;
    // The status is preset so the test can show that a passing check leaves the message untouched.
    status.set(0, "untouched");
    ::testing::internal::CaptureStderr();
    bool passed = processor->checkForActivePrograms(&status);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(passed, c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(status.message, "untouched");
      EXPECT_EQ(err, "");
    } else {
      std::string text = formatMessage(c.messageId, path.c_str());
      EXPECT_EQ(status.code, c.code);
      EXPECT_EQ(status.message, "");
      // On refusal the text goes to stderr after two blank lines and the status message stays
      // empty. The first line of the text must also appear in the log.
      EXPECT_EQ(err, "\n\n" + text + "\n");
      EXPECT_NE(install.logText().find(text.substr(0, text.find('\n'))), std::string::npos);
    }
  }
}

}  // namespace
