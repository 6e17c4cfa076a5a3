/*
 * Tests QORMComponent and QORMComponentRegistry in an InstallerHome fixture that holds version
 * files, a scripted information tool and a batch tool that records its calls and a running list.
 * The listing tests build components straight from a listing text. The registry tests write
 * version files, set the running list and build a registry, then check components, types, running
 * instances and log lines. The control tests drive startInstance and stopInstance and check the
 * calls recorded, status codes and messages. The last test moves the home below a folder with a
 * blank and publishes it quoted.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/ProcessRunner.h"
#include "patch/QORMComponent.h"
#include "patch/QORMComponentRegistry.h"
#include "installer_fixture.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Six heading lines as the information tool prints them, one holding the
// marker to show that the heading is never read.
const std::string kHeading =
    "Installed and running components\n"
    "agent QZ Monitoring Agent ..Running inHeading\n"
    "Host name : test\n"
    "\n"
    "Install : /opt\n"
    "PC Description Status\n"
    "-- ----------- ------\n";

// One listing case: a trace label, the code and type given to the component, the listing text and
// the running instances expected from it.
struct ListingCase {
  const char* what;
  const char* code;
  int type;
  std::string listing;
  Names running;
};

// The cases fix the rules: the first six non-empty lines are skipped, and the second word must
// equal the unprefixed upper-case code. After the first " ..Running", the trimmed rest of the line
// is the instance. Hub and portal server entries give empty names, and portal clients and
// command-line components read nothing.
TEST(QORMComponentListingTest, RunningInstancesComeFromTheListingAfterItsHeading) {
  const std::vector<ListingCase> cases = {
      {"named instances in order",
       "qz",
       kAgentComponent,
       kHeading +
           "agent QZ Monitoring Agent ..Running inst1\nagent QZ Monitoring ..Running inst2\n",
       {"inst1", "inst2"}},
      {"duplicates stay",
       "yqz",
       kAgentComponent,
       kHeading + "agent QZ d ..Running inst1\nagent QZ d ..Running inst1\n",
       {"inst1", "inst1"}},
      {"empty name after the marker is kept",
       "yqz",
       kAgentComponent,
       kHeading + "agent QZ d ..Running\nagent QZ d ..Running   \n",
       {"", ""}},
      {"carriage return trimmed",
       "yqz",
       kAgentComponent,
       kHeading + "agent QZ d ..Running inst1\r\nagent QZ d ..Running\r\n",
       {"inst1", ""}},
      {"text after the first marker",
       "yqz",
       kAgentComponent,
       kHeading + "agent QZ d ..Running a ..Running b\n",
       {"a ..Running b"}},
      {"only the second word counts",
       "yqz",
       kAgentComponent,
       kHeading + "QZ agent d ..Running x\nagent QZZ d ..Running y\nagent qz d ..Running z\n"
                  "agent QZ\nagent\n",
       {}},
      {"lines without the marker are skipped",
       "yqz",
       kAgentComponent,
       kHeading + "agent QZ d ..Stopped inst1\nagent QZ d .Running inst2\n",
       {}},
      {"lines 1-6 only, empty lines not counted",
       "yqz",
       kAgentComponent,
       "h1\n\n\nh2\nh3\nh4\nh5\n\nagent QZ d ..Running sixth\nagent QZ d ..Running seventh\n",
       {"seventh"}},
      {"two-letter code gets its prefix",
       "EZ",
       kAgentComponent,
       kHeading + "agent EZ d ..Running e1\n",
       {"e1"}},
      {"hub server names are empty",
       "yhz",
       kHubServerComponent,
       kHeading + "agent HZ d ..Running hub1\nagent HZ d ..Running hub2\n",
       {"", ""}},
      {"portal server is listed as JZ, names empty",
       "yvz",
       kPortalServerComponent,
       kHeading + "agent JZ d ..Running srv\nagent VZ d ..Running other\n",
       {""}},
      {"portal client is not read",
       "ygz",
       kPortalClientComponent,
       kHeading + "agent GZ d ..Running c\n",
       {}},
      {"command-line component is not read",
       "ycz",
       kCliComponent,
       kHeading + "agent CZ d ..Running c\n",
       {}},
      {"hub server code is read whatever its type",
       "yhz",
       kAgentComponent,
       kHeading + "agent HZ d ..Running hub\n",
       {""}},
      {"empty listing", "yqz", kAgentComponent, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each component gets its own listing text; the version, arch and instance list play no part
    // in these cases.
    QORMComponent component(testHome(), c.code, "Desc", "06200003", "winnt", {}, c.type, c.listing);
    EXPECT_EQ(component.getRunningInstances(), c.running);
  }
}

// Two-letter codes gain the "y" prefix, and a dotted version reads back as the same dotted text.
TEST(QORMComponentListingTest, FieldsAndCopies) {
  QORMComponent component(testHome(), "QZ", "Some Agent", "06.20.00.03", "winnt", {"a", "b"},
                          kAgentComponent, kHeading + "agent QZ d ..Running x\n");
  EXPECT_EQ(component.getProductCode(), "yqz");
  EXPECT_EQ(component.getDescription(), "Some Agent");
  EXPECT_EQ(component.getArch(), "winnt");
  EXPECT_EQ(component.getType(), kAgentComponent);
  EXPECT_EQ(component.getVersion().getDottedVersionString(), "06.20.00.03");
  EXPECT_EQ(component.getInstances(), (Names{"a", "b"}));
  EXPECT_EQ(component.getRunningInstances(), (Names{"x"}));
  QORMComponent copy(component);
  EXPECT_EQ(copy.getProductCode(), "yqz");
  EXPECT_EQ(copy.getVersion().getVersionString(), "06200003");
  // The copy holds its own Version object, not a reference to the original's.
  EXPECT_NE(&copy.getVersion(), &component.getVersion());
  EXPECT_EQ(copy.getInstances(), (Names{"a", "b"}));
  // The copy does not carry the running instances over.
  EXPECT_TRUE(copy.getRunningInstances().empty());
}

class ComponentRegistryTest : public ::testing::Test {
 protected:
  // Turns the registry into "code:type" strings in its own order, so order and types are checked
  // in a single comparison.
  std::vector<std::string> codes(QORMComponentRegistry& registry) {
    std::vector<std::string> list;
    for (const auto& component : *registry.getComponents()) {
      list.push_back(component->getProductCode() + ":" + std::to_string(component->getType()));
    }
    return list;
  }
  InstallerHome install;
};

// Only files ending in lower-case ".ver" with a COMPONENT INFO section and all four keys count.
// The "_nls_" file and the folder named like a version file are also left out. The result comes
// sorted by code: ycz, yez, yhz, yqz.
TEST_F(ComponentRegistryTest, OneComponentPerUsableVersionFileInSortedOrder) {
  install.addVersionFile("yqz_agent.ver", "qz", "QZ Agent", "06200003", "WINNT_AGENT");
  install.addVersionFile("yez_agent.ver", "ez", "EZ Agent", "06.10.00.02", "AGENT");
  install.addVersionFile("yhz_hubsrv.ver", "hz", "Hub", "062000", "QORM_HUBSRV");
  install.addVersionFile("ycz_cli.ver", "cz", "CLI", "06200000", "CLI_COMPONENT");
  install.addVersionFile("yaz_agent.VER", "az", "Upper case suffix", "06200000", "AGENT");
  install.addVersionFile("ybz_nls_agent.ver", "bz", "Language pack", "06200000", "AGENT");
  install.addVersionFile("ydz_agent.txt", "dz", "Not a version file", "06200000", "AGENT");
  install.writeVersionFile("yfz_agent.ver", "[OTHER]\nProduct Code=fz\n");
  install.writeVersionFile("ygz_agent.ver", "[COMPONENT INFO]\nProduct Code=gz\nDesc=G\nVRMF=1\n");
  fs::create_directories(install.path("InstallQORM/ver/folder.ver"));
  install.setRunning({"QZ inst1"});

  QORMComponentRegistry registry;
  ASSERT_NE(registry.getComponents(), nullptr);
  EXPECT_EQ(codes(registry), (Names{"ycz:4", "yez:0", "yhz:1", "yqz:0"}));
  QORMComponent* ez = registry.getInstalledComponent("yez", kAgentComponent);
  ASSERT_NE(ez, nullptr);
  EXPECT_EQ(ez->getDescription(), "EZ Agent");
  EXPECT_EQ(ez->getVersion().getDottedVersionString(), "06.10.00.02");
  // Lookups need the exact prefixed lower-case code and a matching type; a file that was left out
  // is never found.
  EXPECT_EQ(registry.getInstalledComponent("ez", kAgentComponent), nullptr);
  EXPECT_EQ(registry.getInstalledComponent("YEZ", kAgentComponent), nullptr);
  EXPECT_EQ(registry.getInstalledComponent("yez", kHubServerComponent), nullptr);
  EXPECT_EQ(registry.getInstalledComponent("yaz", kAgentComponent), nullptr);
  EXPECT_EQ(registry.getInstalledComponentByArch("yqz", kAgentComponent, "winnt"),
            registry.getInstalledComponent("yqz", kAgentComponent));
  EXPECT_EQ(registry.getInstalledComponentByArch("yqz", kAgentComponent, "li6243"), nullptr);
  EXPECT_EQ(registry.getInstalledComponent("yqz", kAgentComponent)->getRunningInstances(),
            (Names{"inst1"}));
  std::string log = install.logText();
  EXPECT_NE(log.find("Missing section: COMPONENT INFO"), std::string::npos);
  EXPECT_NE(log.find("Missing property: ComponentID"), std::string::npos);
}

// Each pass rewrites both version files and empties the log, so every missing key is checked on
// its own.
TEST_F(ComponentRegistryTest, AMissingKeyDropsOnlyItsFile) {
  const char* keys[] = {"Product Code", "Desc", "VRMF", "ComponentID"};
  for (int missing = 0; missing < 4; ++missing) {
    SCOPED_TRACE(keys[missing]);
    std::string text = "[COMPONENT INFO]\n";
    const char* values[] = {"zz", "Z", "06200000", "AGENT"};
    for (int k = 0; k < 4; ++k) {
      if (k != missing) text += std::string(keys[k]) + "=" + values[k] + "\n";
    }
    install.writeVersionFile("yzz_agent.ver", text);
    install.addVersionFile("yqz_agent.ver", "qz", "QZ", "06200000", "AGENT");
    install.setRunning({});
    writeFile(install.home() + "patchlogs/qormpatch.log", "");
    QORMComponentRegistry registry;
    EXPECT_EQ(codes(registry), (Names{"yqz:0"}));
    EXPECT_NE(install.logText().find(std::string("Missing property: ") + keys[missing]),
              std::string::npos);
  }
}

// The tags are matched case-sensitively in the order HUBSRV, PRTSRV, PRTCLI, CLI_COMPONENT, and
// the first one found wins: "PRTCLI_PRTSRV" gives 2. No match gives 0.
TEST_F(ComponentRegistryTest, TypesFollowTheTagOrder) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"QORM_HUBSRV", 1},   {"X_PRTSRV", 2},
      {"PRTCLI", 3},        {"CLI_COMPONENT", 4},
      {"PRTSRV_HUBSRV", 1}, {"CLI_COMPONENT_PRTCLI", 3},
      {"PRTCLI_PRTSRV", 2}, {"hubsrv", 0},
      {"AGENT", 0},         {"", 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    char name[32];
    // Names y00 to y09 and codes q0 to q9 sort in index order, so the registry's position i
    // matches case i.
    snprintf(name, sizeof name, "y%02zu_agent.ver", i);
    install.addVersionFile(name, "q" + std::to_string(i % 10), "D", "06200000", cases[i].first);
  }
  install.setRunning({});
  QORMComponentRegistry registry;
  ASSERT_EQ(registry.getComponents()->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ((*registry.getComponents())[i]->getType(), cases[i].second);
  }
}

// One "HZ" entry gives one empty hub name. The portal server is read from "JZ main" as an empty
// name, and "VZ x" is ignored. For QZ the bare entry gives "" and the repeated "a" is kept twice.
TEST_F(ComponentRegistryTest, RunningServersAndAgentsFromTheRealInformationTool) {
  install.addVersionFile("yhz_hubsrv.ver", "hz", "Hub", "06200000", "HUBSRV");
  install.addVersionFile("yvz_prtsrv.ver", "vz", "Portal", "06200000", "PRTSRV");
  install.addVersionFile("yqz_agent.ver", "qz", "QZ", "06200000", "AGENT");
  install.setRunning({"HZ", "JZ main", "QZ", "QZ a", "QZ a", "VZ x"});
  QORMComponentRegistry registry;
  EXPECT_EQ(registry.getInstalledComponent("yhz", 1)->getRunningInstances(), (Names{""}));
  EXPECT_EQ(registry.getInstalledComponent("yvz", 2)->getRunningInstances(), (Names{""}));
  EXPECT_EQ(registry.getInstalledComponent("yqz", 0)->getRunningInstances(), (Names{"", "a", "a"}));
}

// The version folder's name is matched without regard to case, but a file's ".Ver" suffix still
// keeps it out.
TEST_F(ComponentRegistryTest, TheVersionFolderIsFoundWithoutRegardToLetterCase) {
  fs::remove_all(install.path("InstallQORM/ver"));
  fs::create_directories(install.path("InstallQORM/VER"));
  writeFile(install.path("InstallQORM/VER/yqz_agent.ver"),
            "[COMPONENT INFO]\nProduct Code=qz\nDesc=QZ\nVRMF=06200000\nComponentID=A\n");
  writeFile(install.path("InstallQORM/VER/yrz_agent.Ver"),
            "[COMPONENT INFO]\nProduct Code=rz\nDesc=RZ\nVRMF=06200000\nComponentID=A\n");
  install.setRunning({});
  QORMComponentRegistry registry;
  EXPECT_EQ(codes(registry), (Names{"yqz:0"}));
}

// A tool that exits 0 with no output leaves the registry without components, and every lookup
// returns null without any start failure.
TEST_F(ComponentRegistryTest, AnEmptyListingMeansNothingIsInstalled) {
  install.addVersionFile("yqz_agent.ver", "qz", "QZ", "06200000", "AGENT");
  install.replaceTool("InstallQORM/YuzPvlist", "exit 0");
  QORMComponentRegistry registry;
  EXPECT_EQ(registry.getComponents(), nullptr);
  EXPECT_EQ(registry.getInstalledComponent("yqz", kAgentComponent), nullptr);
  EXPECT_EQ(registry.getInstalledComponentByArch("yqz", kAgentComponent, "winnt"), nullptr);
  EXPECT_FALSE(processStartFailed());
}

// With the tool removed the registry has no components, and the log holds an ERROR line with the
// PROC_CANT_RUN text.
TEST_F(ComponentRegistryTest, AnInformationToolThatCannotStartLeavesNoComponents) {
  install.addVersionFile("yqz_agent.ver", "qz", "QZ", "06200000", "AGENT");
  fs::remove(install.path("InstallQORM/YuzPvlist"));
  QORMComponentRegistry registry;
  EXPECT_EQ(registry.getComponents(), nullptr);
  EXPECT_TRUE(processStartFailed());
  EXPECT_NE(install.logText().find("ERROR"), std::string::npos);
  EXPECT_NE(install.logText().find(formatMessage("PROC_CANT_RUN", "pvlist -r")), std::string::npos);
}

// Exit code 3 and the error output are logged, but the listing is still read: six heading lines,
// then the one entry.
TEST_F(ComponentRegistryTest, ABadExitCodeIsLoggedAndTheListingUsed) {
  install.addVersionFile("yqz_agent.ver", "qz", "QZ", "06200000", "AGENT");
  install.replaceTool("InstallQORM/YuzPvlist",
                      "for i in 1 2 3 4 5 6; do echo head$i; done\n"
                      "echo 'agent QZ d ..Running late'\necho oops >&2\nexit 3");
  QORMComponentRegistry registry;
  ASSERT_NE(registry.getComponents(), nullptr);
  EXPECT_EQ(registry.getInstalledComponent("yqz", 0)->getRunningInstances(), (Names{"late"}));
  std::string log = install.logText();
  EXPECT_NE(log.find("pvlist -r returned: 3"), std::string::npos);
  EXPECT_NE(log.find("stderr: oops"), std::string::npos);
  EXPECT_NE(log.find("Bad return code from pvlist -r: 3"), std::string::npos);
}

// The instance is built once: a version file added after the first call is not seen, and
// buildComponents logs its entry a single time.
TEST_F(ComponentRegistryTest, TheProcessRegistryIsBuiltOnce) {
  install.addVersionFile("yqz_agent.ver", "qz", "QZ", "06200000", "AGENT");
  install.setRunning({});
  QORMComponentRegistry* first = QORMComponentRegistry::getInstance();
  install.addVersionFile("yrz_agent.ver", "rz", "RZ", "06200000", "AGENT");
  EXPECT_EQ(QORMComponentRegistry::getInstance(), first);
  EXPECT_EQ(codes(*first), (Names{"yqz:0"}));
  std::string log = install.logText();
  size_t at = log.find("QORMComponentRegistry::buildComponents entry");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(log.find("QORMComponentRegistry::buildComponents entry", at + 1), std::string::npos);
}

// startInstance and stopInstance through the fake batch tool.
class ComponentControlTest : public ::testing::Test {
 protected:
  // The empty listing starts the component with no running instances.
  QORMComponent agent(const char* code = "yqz") {
    return QORMComponent(install.home(), code, "Agent " + std::string(code), "06200000", "winnt",
                         {}, kAgentComponent, "");
  }
  InstallerHome install;
};

// Starting a running instance calls the tool again but lists the instance only once. An empty
// instance sends no -i argument, and stopping an instance that is not running still succeeds.
TEST_F(ComponentControlTest, ExitZeroUpdatesTheRunningListOnce) {
  QORMComponent qz = agent();
  StatusRecord status;
  EXPECT_TRUE(qz.startInstance("inst1", &status));
  EXPECT_TRUE(qz.startInstance("inst1", &status));
  EXPECT_TRUE(qz.startInstance("", &status));
  EXPECT_EQ(qz.getRunningInstances(), (Names{"inst1", ""}));
  EXPECT_EQ(install.running(), (Names{"QZ inst1", "QZ"}));
  EXPECT_TRUE(qz.stopInstance("inst1", &status));
  EXPECT_TRUE(qz.stopInstance("notRunning", &status));
  EXPECT_EQ(qz.getRunningInstances(), (Names{""}));
  EXPECT_EQ(install.running(), (Names{"QZ"}));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(install.calls(),
            (Names{"-startagent -ayqz -iinst1", "-startagent -ayqz -iinst1", "-startagent -ayqz",
                   "-stopagent -ayqz -iinst1", "-stopagent -ayqz -inotRunning"}));
  std::string log = install.logText();
  EXPECT_NE(log.find("startInstance(inst1) entry"), std::string::npos);
  EXPECT_NE(log.find("start agent returned: 0"), std::string::npos);
  EXPECT_NE(log.find("stdout: Agent yqz started"), std::string::npos);
  EXPECT_NE(log.find("stop agent returned: 0"), std::string::npos);
  EXPECT_NE(log.find("stopInstance(inst1) exit"), std::string::npos);
}

// A portal server given as "vz" is started and stopped with the code yjz.
TEST_F(ComponentControlTest, ThePortalServerIsControlledAsYjz) {
  QORMComponent portal(install.home(), "vz", "Portal", "06200000", "winnt", {},
                       kPortalServerComponent, "");
  EXPECT_TRUE(portal.startInstance("", nullptr));
  EXPECT_TRUE(portal.stopInstance("", nullptr));
  EXPECT_EQ(install.calls(), (Names{"-startagent -ayjz", "-stopagent -ayjz"}));
}

// Codes 12 to 15 split start and stop, agent and instance. "Primary" is sent with -i, yet it fails
// with the agent codes and texts, as the empty instance does.
TEST_F(ComponentControlTest, FailuresGiveTheirCodesAndTexts) {
  struct Case {
    bool start;
    const char* instance;
    const char* failLine;
    int code;
    std::string message;
  };
  const char* d = "Agent yqz";
  const std::vector<Case> cases = {
      {true, "inst1", "-startagent -ayqz -iinst1", 13,
       formatMessage("ERROR_START_INST", "inst1", d, d)},
      {true, "", "-startagent -ayqz", 12, formatMessage("ERROR_START_AGENT", d, d)},
      {true, "Primary", "-startagent -ayqz -iPrimary", 12,
       formatMessage("ERROR_START_AGENT", d, d)},
      {false, "inst1", "-stopagent -ayqz -iinst1", 15,
       formatMessage("ERROR_STOP_INST", "inst1", d, d)},
      {false, "", "-stopagent -ayqz", 14, formatMessage("ERROR_STOP_AGENT", d, d)},
      {false, "Primary", "-stopagent -ayqz -iPrimary", 14, formatMessage("ERROR_STOP_AGENT", d, d)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failLine);
    // The fake tool fails the call whose arguments equal this line.
    install.setFailures({c.failLine});
    install.setRunning({"QZ inst1", "QZ Primary", "QZ"});
    QORMComponent qz(install.home(), "yqz", d, "06200000", "winnt", {}, kAgentComponent,
                     kHeading + "agent QZ x ..Running inst1\n");
    StatusRecord status;
    bool done =
        c.start ? qz.startInstance(c.instance, &status) : qz.stopInstance(c.instance, &status);
    EXPECT_FALSE(done);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, c.message);
    // After a failure neither the component's running list nor the tool's running list has
    // changed.
    EXPECT_EQ(qz.getRunningInstances(), (Names{"inst1"}));
    EXPECT_EQ(install.running(), (Names{"QZ inst1", "QZ Primary", "QZ"}));
    EXPECT_NE(install.logText().find("ERROR"), std::string::npos);
    // The first 40 characters of the catalogue text appear in the log.
    EXPECT_NE(install.logText().find(c.message.substr(0, 40)), std::string::npos);
    // Without a record the failure is only the result.
    EXPECT_FALSE(c.start ? qz.startInstance(c.instance, nullptr)
                         : qz.stopInstance(c.instance, nullptr));
  }
}

// A batch tool that cannot start gives the same codes as a failing exit: 13 for starting an
// instance and 14 for stopping the agent. The running list stays empty.
TEST_F(ComponentControlTest, ABatchToolThatCannotStartFailsLikeABadExitCode) {
  fs::remove(install.path("InstallQORM/Batch/yuzcli"));
  QORMComponent qz = agent();
  StatusRecord status;
  EXPECT_FALSE(qz.startInstance("inst1", &status));
  EXPECT_EQ(status.code, 13);
  EXPECT_FALSE(qz.stopInstance("", &status));
  EXPECT_EQ(status.code, 14);
  EXPECT_TRUE(processStartFailed());
  EXPECT_TRUE(qz.getRunningInstances().empty());
}

}  // namespace

namespace {

// The home as qormpatch publishes one with a blank: quoted. The tools' path
// then holds a blank, and the tools remove the quotes themselves.
TEST(ComponentHomeWithABlankTest, ToolsRunAndFindTheirFiles) {
  InstallerHome install;
  std::string home = install.path("with blank/");
  fs::create_directories(home);
  // Moves the fixture's installation below the folder with a blank so that the tools run from a
  // path holding a blank.
  fs::rename(install.path("InstallQORM"), home + "InstallQORM");
  writeFile(home + "InstallQORM/ver/yqz_agent.ver",
            "[COMPONENT INFO]\nProduct Code=qz\nDesc=QZ\nVRMF=06200000\nComponentID=AGENT\n");
  writeFile(home + "InstallQORM/running.txt", "QZ inst1\n");
  // The quoted home is what getHomeDir must unquote; initLog is called again so the log follows
  // the new home.
  setenv("BRENWICK_HOME", ("\"" + home + "\"").c_str(), 1);
  initLog();
  QORMComponentRegistry registry;
  QORMComponent* qz = registry.getInstalledComponent("yqz", kAgentComponent);
  ASSERT_NE(qz, nullptr);
  EXPECT_EQ(qz->getRunningInstances(), (Names{"inst1"}));
  StatusRecord status;
  EXPECT_TRUE(qz->startInstance("inst2", &status)) << status.message;
  // The started instance is appended to the running file, and the tool's call is recorded under
  // the new home.
  EXPECT_EQ(readText(home + "InstallQORM/running.txt"), "QZ inst1\nQZ inst2\n");
  EXPECT_EQ(readText(home + "InstallQORM/calls.log"), "-startagent -ayqz -iinst2\n");
}

}  // namespace
