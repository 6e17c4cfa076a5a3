/*
 * Drives the later PatchProcessor steps against a fake installation. These are finding and
 * updating copies of the product executable, and stopping and restarting dependent agents, checked
 * through the recorded commands. They also include writing the restart file for the
 * operating-system agent, printing the instances to stop, rewriting version files, running
 * descriptor command lists in the work folder, and appending history records. PatchRunTest sets
 * QORMPATCH_TEST_STOP_WAIT_MS to 0 around every test. It builds each processor through admitted(),
 * which places patch.ini first in the cabinet and initializes the processor.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "patch/File.h"
#include "patch/PatchProcessor.h"
#include "installer_fixture.h"
#include "patch_processor_fixture.h"

namespace fs = std::filesystem;

namespace {

class PatchRunTest : public PatchProcessorTest {
 protected:
  // The variable is set before each test and removed after it, so it does not carry into other
  // suites.
  void SetUp() override { setenv("QORMPATCH_TEST_STOP_WAIT_MS", "0", 1); }
  void TearDown() override { unsetenv("QORMPATCH_TEST_STOP_WAIT_MS"); }

  // An initialized processor of a cabinet holding `ini` and `files`.
  std::unique_ptr<PatchProcessor> admitted(
      const std::string& name, const std::string& ini,
      std::vector<std::pair<std::string, std::string>> files = {}) {
    // patch.ini goes ahead of any extra files. files is taken by value, so the caller's list is
    // not changed.
    files.insert(files.begin(), {"patch.ini", ini});
    auto processor = processorFor(makePatch(name, files));
    StatusRecord status;
    // A failed initialize is recorded but the processor is still returned, so the test continues
    // and reports later failures too.
    EXPECT_TRUE(processor->initialize(&status)) << status.message;
    return processor;
  }

  bool logHas(const std::string& text) const {
    return install.logText().find(text) != std::string::npos;
  }
};

struct ExeCase {
  const char* name;
  const char* productExe;
  std::vector<std::string> entries;  // names in agtqorm6; "d/" a folder
  // copies are the expected paths in the order returned. In these rows that order is byte order,
  // so capitals come first.
  std::vector<std::string> copies;
};

// A copy's name is the executable's stem plus an underscore and more, ending in its extension,
// compared without regard to case. The original itself, folders, other extensions, other stems and
// names with a second dot are left out. With yezvzm.exe, for example, YEZVZM_INST2.EXE and
// yezvzm_inst1.exe qualify, but yezvzm_inst1.log does not.
TEST_F(PatchRunTest, ProductExecutableCopiesAreFoundByStemAndExtension) {
  const std::vector<ExeCase> cases = {
      {"usual",
       "yezvzm.exe",
       {"yezvzm.exe", "yezvzm_inst1.exe", "YEZVZM_INST2.EXE", "yezvzm_inst1.log", "other.exe"},
       {"YEZVZM_INST2.EXE", "yezvzm_inst1.exe"}},
      {"written in capitals",
       "YEZVZM.EXE",
       {"yezvzm.exe", "yezvzm_inst1.exe", "YEZVZM_INST2.EXE", "yezvzm_inst1.log"},
       {"YEZVZM_INST2.EXE", "yezvzm_inst1.exe"}},
      {"no dot", "yezvzm", {"yezvzm", "yezvzm_a", "yezvzm_b.exe", "xyezvzm_c"}, {"yezvzm_a"}},
      {"folders are not copies", "yezvzm.exe", {"yezvzm_dir.exe/", "yezvzm_1.exe"},
       {"yezvzm_1.exe"}},
      {"second dot", "yezvzm.exe", {"yezvzm_1.old.exe", "yezvzm_2.exe"}, {"yezvzm_2.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetInstallation({{"yez_agent.ver", "ez", "06.10.00.00", "AGENT"}}, {});
    fs::remove_all(install.path("agtqorm6"));
    fs::create_directories(install.path("agtqorm6"));
    for (const std::string& entry : c.entries) {
      if (entry.back() == '/') {
        fs::create_directories(install.path("agtqorm6/" + entry));
      } else {
        writeFile(install.path("agtqorm6/" + entry), entry);
      }
    }
    auto processor = admitted("yez_winnt_qvma_fp0001.cab",
                              patchIni("ez", "06.10.00.01") + "productEXE = " + c.productExe + "\n");
    std::vector<File> copies;
    // No status record is passed. The call returns true and fills the vector.
    EXPECT_TRUE(processor->findProductEXEFiles(copies, nullptr));
    std::vector<std::string> names;
    for (const File& copy : copies) names.push_back(copy.getPath());
    std::vector<std::string> expected;
    for (const std::string& name : c.copies) expected.push_back(install.path("agtqorm6/" + name));
    EXPECT_EQ(names, expected);
  }
}

// Without an agtqorm6 folder the search logs the missing path and returns true with no copies. The
// update step then also succeeds with code 0.
TEST_F(PatchRunTest, NoExecutableFolderOrNoValueFindsNothing) {
  resetInstallation({{"yez_agent.ver", "ez", "06.10.00.00", "AGENT"}}, {});
  auto withExe = admitted("yez_winnt_qvma_fp0001.cab",
                          patchIni("ez", "06.10.00.01") + "productEXE = yezvzm.exe\n");
  std::vector<File> copies;
  EXPECT_TRUE(withExe->findProductEXEFiles(copies, nullptr));
  EXPECT_TRUE(copies.empty());
  EXPECT_TRUE(logHas("Could not locate: " + install.path("agtqorm6")));
  StatusRecord status;
  EXPECT_TRUE(withExe->updateProductEXEFiles(&status));
  EXPECT_EQ(status.code, 0);
}

struct StopCase {
  const char* name;
  const char* patchName;
  std::string extra;  // descriptor sections
  // calls are the agent commands expected in calls.log, in order.
  std::vector<std::string> calls;
  // waits tells whether the ten-second wait message must be logged.
  bool waits;
};

// A portal-server patch stops nothing. For the other rows, each running instance of the own
// product is stopped with its -i name. Named [Dependents] that are installed come first. The all
// row stops every running agent but no hub server or command-line component.
TEST_F(PatchRunTest, StoppingTheDependentsByScopeAndMode) {
  const std::vector<StopCase> cases = {
      {"portal server patch stops nothing", "yez_winnt_qprts_fp0001.cab", "", {}, false},
      {"own product only", "yez_winnt_qvma_fp0001.cab", "",
       {"-stopagent -ayez -iinst1", "-stopagent -ayez -iinst2"}, true},
      // The dependents in their order (ynz is not installed), then the own
      // product.
      {"named dependent and own", "yez_winnt_qvma_fp0001.cab", "[Dependents]\nqz\nnz\n",
       {"-stopagent -ayqz", "-stopagent -ayez -iinst1", "-stopagent -ayez -iinst2"}, true},
      {"all stops every agent, no server or cli", "yez_winnt_qvma_fp0001.cab",
       "[Dependents]\nall\n",
       {"-stopagent -ayez -iinst1", "-stopagent -ayez -iinst2", "-stopagent -ayoz",
        "-stopagent -ayqz"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetInstallation({{"ycz_cli.ver", "cz", "06.10.00.00", "CLI_COMPONENT"},
                       {"yez_agent.ver", "ez", "06.10.00.00", "AGENT"},
                       {"yez_prtsrv.ver", "ez", "06.10.00.00", "PRTSRV"},
                       {"yhz_hubsrv.ver", "hz", "06.10.00.00", "HUBSRV"},
                       {"yoz_agent.ver", "oz", "06.10.00.00", "AGENT"},
                       {"yqz_agent.ver", "qz", "06.10.00.00", "AGENT"}},
                      {"EZ inst1", "EZ inst2", "HZ", "OZ", "QZ"});
    // calls.log is removed so that only this row's commands are compared.
    fs::remove(install.path("InstallQORM/calls.log"));
    auto processor = admitted(c.patchName, patchIni("ez", "06.10.00.01") + c.extra);
    StatusRecord status;
    EXPECT_TRUE(processor->stopDependents(&status));
    EXPECT_EQ(install.calls(), c.calls);
    EXPECT_EQ(logHas("Sleeping for 10 seconds to wait for agents to stop"), c.waits);
  }
}

TEST_F(PatchRunTest, AFailedStopEndsTheStepAndKeepsEarlierProductsRecorded) {
  resetInstallation({{"yez_agent.ver", "ez", "06.10.00.00", "AGENT"},
                     {"yqz_agent.ver", "qz", "06.10.00.00", "AGENT"}},
                    {"EZ inst1", "QZ a", "QZ b"});
  // Only the stop of yqz instance b is set to fail, so yqz instance a and the yez stop go through.
  install.setFailures({"-stopagent -ayqz -ib"});
  auto processor = admitted("yez_winnt_qvma_fp0001.cab",
                            patchIni("ez", "06.10.00.01") + "[Dependents]\nqz\nez\n");
  StatusRecord status;
  EXPECT_FALSE(processor->stopDependents(&status));
  EXPECT_EQ(status.code, 15);
  // Dependents in their order: yez first, then yqz whose second stop fails.
  EXPECT_EQ(processor->getStoppedInstances(),
            (std::map<std::string, std::vector<std::string>>{{"yez", {"inst1"}}}));
  EXPECT_TRUE(logHas("stop failed, exiting method prematurely"));
}

// startDependents restarts what stopDependents recorded. It halts at the failing yez inst1 with
// code 13 and issues no other start. The operating-system agent yoz is left to
// startOSAgentIfNeeded, which writes the given code to agentdepot/rc.txt and then starts yoz.
TEST_F(PatchRunTest, StartingSkipsTheOSAgentAndStopsAtTheFirstFailure) {
  resetInstallation({{"yez_agent.ver", "ez", "06.10.00.00", "AGENT"},
                     {"yoz_agent.ver", "oz", "06.10.00.00", "AGENT"}},
                    {"EZ inst1", "EZ inst2", "OZ"});
  fs::create_directories(install.path("agtqorm6/agentdepot"));
  auto processor = admitted("yez_winnt_qvma_fp0001.cab",
                            patchIni("ez", "06.10.00.01") + "[Dependents]\nall\n");
  StatusRecord status;
  ASSERT_TRUE(processor->stopDependents(&status));
  install.setFailures({"-startagent -ayez -iinst1"});
  // The stop commands are cleared so calls() holds only the start attempts.
  fs::remove(install.path("InstallQORM/calls.log"));
  EXPECT_FALSE(processor->startDependents(&status));
  EXPECT_EQ(status.code, 13);
  EXPECT_EQ(install.calls(), std::vector<std::string>{"-startagent -ayez -iinst1"});
  EXPECT_TRUE(processor->startOSAgentIfNeeded(25, &status));
  EXPECT_EQ(readText(install.path("agtqorm6/agentdepot/rc.txt")), "25");
  EXPECT_EQ(install.calls().back(), "-startagent -ayoz");
}

// Without an agentdepot folder rc.txt cannot be written. That failure is only logged, and yoz is
// still started.
TEST_F(PatchRunTest, AnUnwritableRestartFileIsOnlyLogged) {
  resetInstallation({{"yoz_agent.ver", "oz", "06.10.00.00", "AGENT"},
                     {"yez_agent.ver", "ez", "06.10.00.00", "AGENT"}},
                    {"OZ"});
  auto processor = admitted("yez_winnt_qvma_fp0001.cab",
                            patchIni("ez", "06.10.00.01") + "[Dependents]\noz\n");
  StatusRecord status;
  ASSERT_TRUE(processor->stopDependents(&status));
  EXPECT_TRUE(processor->startOSAgentIfNeeded(0, &status));
  EXPECT_TRUE(logHas("Unable to write file: " + install.path("agtqorm6/agentdepot/rc.txt")));
  EXPECT_EQ(install.calls().back(), "-startagent -ayoz");
  // An operating-system agent that does not start fails the step.
  install.setFailures({"-startagent -ayoz"});
  EXPECT_FALSE(processor->startOSAgentIfNeeded(0, &status));
  EXPECT_EQ(status.code, 12);
}

// A named instance prints as "<name> instance of <product name>" and an unnamed one as the product
// name alone. All of them come under one heading with a blank line after. Printing issues no agent
// commands.
TEST_F(PatchRunTest, TheReportListsNamedAndUnnamedInstances) {
  resetInstallation({{"yez_agent.ver", "ez", "06.10.00.00", "AGENT"},
                     {"yoz_agent.ver", "oz", "06.10.00.00", "AGENT"}},
                    {"EZ one", "EZ two", "OZ"});
  auto processor = admitted("yez_winnt_qvma_fp0001.cab",
                            patchIni("ez", "06.10.00.01") + "[Dependents]\noz\n");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(processor->printDependentsList(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The following agent instances will be stopped during the patch application and "
            "restarted afterwards:\n"
            "    one instance of Product ez\n    two instance of Product ez\n    Product oz\n\n");
  EXPECT_EQ(install.calls(), std::vector<std::string>{});
}

TEST_F(PatchRunTest, VersionFileRewriteAndItsFailure) {
  resetInstallation({{"yez_agent.ver", "ez", "06.10.00.00", "AGENT"}}, {});
  install.writeVersionFile("yez_agent.ver",
                           "[COMPONENT INFO]\r\nProduct Code=ez\r\n\r\nVRMF=06.10.00.00\r\n");
  auto processor = admitted("yez_winnt_qvma_fp0001.cab", patchIni("ez", "06.10.00.07"));
  EXPECT_EQ(PatchProcessor::getPatchVerFileName(*processor->getPatchDescriptor(), install.home(),
                                                processor->getPatchFilename()),
            install.path("InstallQORM/ver/yez_agent.ver"));
  StatusRecord status;
  ASSERT_TRUE(processor->updatePatchVerFile(&status)) << status.message;
  EXPECT_EQ(readText(install.path("InstallQORM/ver/yez_agent.ver")),
            "[COMPONENT INFO]\nProduct Code=ez\nVRMF=06100007\n\n");
  fs::remove(install.path("InstallQORM/ver/yez_agent.ver"));
  EXPECT_FALSE(processor->updatePatchVerFile(&status));
  EXPECT_EQ(status.code, 28);
  EXPECT_EQ(status.message, "Could not update VRMF for " +
                                install.path("InstallQORM/ver/yez_agent.ver") +
                                ": No such file or directory");
  EXPECT_EQ(treeOf(install.path("InstallQORM/ver")), Tree{});
}

// getPatchVerFileName builds YCZ_cli.ver for this qbnx patch, while the update is checked in
// ycz_cli.ver, the file the fixture wrote.
TEST_F(PatchRunTest, CommandLineComponentVersionFileIsNamedYCZ) {
  resetInstallation({{"ycz_cli.ver", "cz", "06.10.00.00", "CLI_COMPONENT"}}, {});
  auto processor = admitted("yqz_winnt_qbnx_fp0001.cab", patchIni("qz", "06.10.00.01"));
  EXPECT_EQ(PatchProcessor::getPatchVerFileName(*processor->getPatchDescriptor(), install.home(),
                                                processor->getPatchFilename()),
            install.path("InstallQORM/ver/YCZ_cli.ver"));
  StatusRecord status;
  ASSERT_TRUE(processor->updatePatchVerFile(&status)) << status.message;
  EXPECT_NE(readText(install.path("InstallQORM/ver/ycz_cli.ver")).find("VRMF=06100001\n"),
            std::string::npos);
}

// Scripts run with temp/yez as the current folder, so ../../a.out lands in the home. a.sh's stdout
// and stderr are logged. The exit status 2 from b.sh stops the list with code 21 before c.sh runs.
// The process's own folder is the same afterwards.
TEST_F(PatchRunTest, CommandListsRunInTheWorkFolderAndStopAtTheFirstFailure) {
  resetInstallation({{"yez_agent.ver", "ez", "06.10.00.00", "AGENT"}}, {});
  auto processor = admitted(
      "yez_winnt_qvma_fp0001.cab",
      patchIni("ez", "06.10.00.01") + "[PreCommands]\nsh a.sh\nsh b.sh\nsh c.sh\n",
      {{"a.sh", "pwd > ../../a.out; echo to-out; echo to-err >&2\n"},
       {"b.sh", "exit 2\n"},
       {"c.sh", "touch ../../c.out\n"}});
  const std::string before = fs::current_path().string();
  StatusRecord status;
  ASSERT_TRUE(processor->extract(&status));
  EXPECT_FALSE(processor->runPreScripts(&status));
  EXPECT_EQ(status.code, 21);
  EXPECT_EQ(status.message, "Bad return code from sh b.sh: 2");
  EXPECT_EQ(fs::current_path().string(), before);
  EXPECT_EQ(readText(install.path("a.out")), install.path("temp/yez") + "\n");
  EXPECT_FALSE(fs::exists(install.path("c.out")));
  EXPECT_TRUE(logHas("stdOut: to-out\n"));
  EXPECT_TRUE(logHas("stdErr: to-err\n"));
  EXPECT_TRUE(logHas("Processing 3 scripts."));
}

// The descriptor has only [ProductInfo]. All three runners return true with code 0 even with the
// work folder removed, and no "Processing N scripts." line is logged.
TEST_F(PatchRunTest, EmptyCommandListsSucceedWithoutCountOrFolderChange) {
  resetInstallation({{"yez_agent.ver", "ez", "06.10.00.00", "AGENT"}}, {});
  auto processor = admitted("yez_winnt_qvma_fp0001.cab", patchIni("ez", "06.10.00.01"));
  StatusRecord status;
  fs::remove_all(install.path("temp"));  // no work folder to enter either
  EXPECT_TRUE(processor->runPrePatchScripts(&status));
  EXPECT_TRUE(processor->runPreScripts(&status));
  EXPECT_TRUE(processor->runPostScripts(&status));
  EXPECT_EQ(status.code, 0);
  EXPECT_FALSE(logHas("scripts."));
}

TEST_F(PatchRunTest, HistoryRecordsKeepLongNamesAndPadShortOnes) {
  resetInstallation({{"yez_agent.ver", "ez", "06.10.00.00", "AGENT"}}, {});
  std::string ini = patchIni("ez", "06.10.00.01");
  // 13 is the length of "patchName = p", the text being replaced.
  ini.replace(ini.find("patchName = p"), 13, "patchName = yez_winnt_qvma_fp00000001");
  auto processor = admitted("yez_winnt_qvma_fp0001.cab", ini);
  fs::remove(install.path("patchlogs/patches.hist"));
  processor->updatePatchRegistry(false);
  auto lines = linesOf(readText(install.path("patchlogs/patches.hist")));
  // On a fresh file the first call leaves six lines, and the last of them is the record.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5].substr(0, 56), "yez | winnt | qvma | yez_winnt_qvma_fp00000001 | FAIL | ");
  auto short_ = admitted("yez_winnt_qvma_fp0001.cab", patchIni("ez", "06.10.00.01"));
  short_->updatePatchRegistry(true);
  lines = linesOf(readText(install.path("patchlogs/patches.hist")));
  ASSERT_EQ(lines.size(), 7u);
  // "p" is padded to 20 characters before " | PASS", while the 25-character name above is written
  // whole.
  EXPECT_EQ(lines[6].substr(0, 48), "yez | winnt | qvma | p                    | PASS");
}

}  // namespace
