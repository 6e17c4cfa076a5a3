/*
 * Tests the text form of configurations and the stored files under BRENWICK_HOME/agtqorm6. It
 * covers round trips, merging updates, String::replace, ConfigWriter's agent and instance files,
 * staging with commit or discard, recovery of an interrupted commit by finishStore, file modes,
 * ConfigLock, and some Util and ServiceConfig helpers. flatten reduces a config to a map keyed by
 * (instance, section, entry), so two configs compare equal whatever their order. StoredFilesTest
 * gives each test a fresh home folder, points BRENWICK_HOME at it and removes it afterwards.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "ycq.h"

namespace {

using YCQ::AgentConfig;
using YCQ::ConfigParser;
using YCQ::ConfigWriter;
using YCQ::String;
using Flat = std::map<std::tuple<std::string, std::string, std::string>, std::string>;

// The std::map sorts its keys, so only the set of (instance, section, name) to value pairs is
// compared, not their order.
Flat flatten(AgentConfig& config) {
  Flat out;
  YCQ::Array<String> instances = config.getInstanceNames();
  for (unsigned i = 0; i < instances.getSize(); i++) {
    YCQ::InstanceConfig* instance = config.getInstance(instances[i]);
    for (int s = 0; s < instance->getNumSections(); s++) {
      YCQ::ConfigSection* section = instance->getSection(s);
      YCQ::Array<String> names = section->getEntryNames();
      for (unsigned n = 0; n < names.getSize(); n++) {
        String value;
        section->getEntryValue(names[n], value);
        out[{instances[i].str(), section->getName().str(), names[n].str()}] = value.str();
      }
    }
  }
  return out;
}

// A parse failure is reported through EXPECT together with the text, and the config is still
// returned.
AgentConfig parsed(const std::string& text) {
  AgentConfig config;
  EXPECT_TRUE(ConfigParser::parseConfigFromStream(text, config)) << text;
  return config;
}

// The two addSection("s") calls yield one section. The expected text shows one INSTANCE line per
// instance in creation order and no header for the "" section. Newline, CR and backslash are
// escaped, so parsing the text back gives the same flattened content.
TEST(StreamTest, RoundTripKeepsEscapedValuesAndEverySection) {
  AgentConfig config;
  YCQ::InstanceConfig* a = config.createInstance("a");
  a->addSection("")->writeEntry("top", "1");
  a->addSection("s")->writeEntry("v", "line1\nline2\r\\end\\");
  a->addSection("s")->writeEntry("empty", "");
  config.createInstance("")->addSection("basic")->writeEntry("k", "=x=");
  ConfigWriter writer(true);
  String text;
  ASSERT_TRUE(writer.writeStream(config, text));
  EXPECT_EQ(text.str(),
            "INSTANCE=a\ntop=1\n[s]\nv=line1\\nline2\\r\\\\end\\\\\nempty=\n"
            "INSTANCE=\n[basic]\nk==x=\n");
  AgentConfig back = parsed(text.str());
  EXPECT_EQ(flatten(back), flatten(config));
}

// The merge works per entry. An entry with the same (instance, section, name) takes the update's
// value, a new entry is added, and an entry only in current stays. An empty update changes
// nothing, and an empty current takes everything from the update.
TEST(MergeTest, UpdateAddsAndReplacesButNeverRemoves) {
  struct Case {
    const char* current;
    const char* update;
    Flat expected;
  } cases[] = {
      {"INSTANCE=x\n[s]\na=1\nb=2\n", "INSTANCE=x\n[s]\nb=3\nc=4\n",
       {{{"x", "s", "a"}, "1"}, {{"x", "s", "b"}, "3"}, {{"x", "s", "c"}, "4"}}},
      {"INSTANCE=x\n[s]\na=1\n", "INSTANCE=x\n[t]\na=9\n",
       {{{"x", "s", "a"}, "1"}, {{"x", "t", "a"}, "9"}}},
      {"INSTANCE=x\n[s]\na=1\n", "INSTANCE=y\n[s]\na=2\n",
       {{{"x", "s", "a"}, "1"}, {{"y", "s", "a"}, "2"}}},
      {"", "INSTANCE=x\n[s]\na=1\n", {{{"x", "s", "a"}, "1"}}},
      {"INSTANCE=x\n[s]\na=1\n", "", {{{"x", "s", "a"}, "1"}}},
  };
  for (const Case& c : cases) {
    AgentConfig current = parsed(c.current), update = parsed(c.update);
    AgentConfig::updateConfiguration(current, update);
    EXPECT_EQ(flatten(current), c.expected) << c.current << " + " << c.update;
  }
}

TEST(StringTest, ReplaceEveryOccurrence) {
  struct Case {
    const char *source, *find, *with, *expected;
  } cases[] = {
      {"INSTANCE=b\nx=INSTANCE=b\n", "INSTANCE=b", "INSTANCE=a", "INSTANCE=a\nx=INSTANCE=a\n"},
      {"aaa", "a", "aa", "aaaaaa"},  // replaced text is not scanned again
      {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},
      {"", "a", "b", ""},
      {"aXbXc", "X", "", "abc"},
  };
  // An empty find string returns the source unchanged, and an empty replacement deletes each
  // match.
  for (const Case& c : cases)
    EXPECT_EQ(String::replace(c.source, c.find, c.with).str(), c.expected) << c.source;
}

TEST(ArrayTest, WideCharacterBufferAndIndexCheck) {
  YCQ::Array<uint16_t> wide;
  const uint16_t text[] = {'a', 0x00e9, 0xd83d, 0xde00, 0};
  wide.reserveCapacity(2 * 5);
  wide.append(text, 5);
  EXPECT_EQ(wide.getSize(), 5u);
  EXPECT_EQ(wide.getCapacity(), 10u);
  EXPECT_EQ(wide[2], 0xd83d);
  YCQ::Array<uint16_t> empty;
  ::testing::internal::CaptureStdout();
  try {
    (void)empty[0];
    ADD_FAILURE() << "no exception";
  } catch (const YCQ::IndexOutOfBoundsException& e) {
    EXPECT_STREQ(e.getMessage(), "line: 240, file: ycq_array.h");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "IndexOutOfBoundsException ycq_array.h:240\n");
}

class StoredFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ycq_store_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    _home = pattern;
    setenv("BRENWICK_HOME", _home.c_str(), 1);
    // The host name starts every stored file name; the first test also requires that it contain no
    // dot.
    _host = YCQ::Util::getHostName().str();
  }
  void TearDown() override {
    unsetenv("BRENWICK_HOME");
    ASSERT_EQ(0, system(("rm -rf '" + _home + "'").c_str()));
  }
  std::string file(const std::string& name) {
    std::ifstream in(_home + "/agtqorm6/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The configuration folder is created if missing; mkdir failing on an existing folder is
  // ignored.
  void writeFile(const std::string& name, const std::string& text) {
    mkdir((_home + "/agtqorm6").c_str(), 0755);
    std::ofstream(_home + "/agtqorm6/" + name) << text;
  }
  // The configuration folder's names, temporaries included.
  std::set<std::string> entries() {
    std::set<std::string> names;
    DIR* dir = opendir((_home + "/agtqorm6").c_str());
    if (!dir) return names;
    // Only names starting with a dot are skipped, so lock, record and temporary files stay
    // visible.
    while (struct dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(dir);
    return names;
  }
  std::string _home, _host;
};

// The agent file <host>_ab.cfg holds the basic section plus the [ZHX] section from writeSettings.
// The instance file <host>_ab_<name>.cfg holds the other sections. getZHXSettings for an agent
// with no stored file returns false.
TEST_F(StoredFilesTest, InstanceBasicAndHubSettingsFiles) {
  EXPECT_EQ(_host.find('.'), std::string::npos);
  AgentConfig config = parsed("INSTANCE=\n[basic]\nb=1\n[s]\nk=v\n");
  ConfigWriter store(false);
  ASSERT_TRUE(store.writeBasicConfig(config, "ab"));
  ASSERT_TRUE(store.writeConfig(config, "ab", ""));
  YCQ::StrStrMap zhx;
  zhx.put("CMS", "hub");
  ASSERT_TRUE(store.writeSettings("ab", zhx));
  EXPECT_EQ(file(_host + "_ab.cfg"), "INSTANCE=\n[basic]\nb=1\n[ZHX]\nCMS=hub\n");
  EXPECT_EQ(file(_host + "_ab_.cfg"), "INSTANCE=\n[s]\nk=v\n");
  YCQ::ConfigSection basic;
  ASSERT_TRUE(ConfigParser::getBasicConfig("ab", basic));
  String value;
  EXPECT_TRUE(basic.getEntryValue("b", value));
  EXPECT_EQ(value.str(), "1");
  YCQ::StrStrMap read;
  ASSERT_TRUE(ConfigParser::getZHXSettings("ab", read));
  EXPECT_TRUE(read.get("CMS", value));
  EXPECT_EQ(value.str(), "hub");
  EXPECT_FALSE(ConfigParser::getZHXSettings("cd", read));

  // Stored under the given name when the configuration names another.
  AgentConfig other = parsed("INSTANCE=y\n[s]\nk=2\n");
  // Both the file name and its INSTANCE line follow the argument "x", not the y in the parsed
  // text.
  ASSERT_TRUE(store.writeConfig(other, "ab", "x"));
  EXPECT_EQ(file(_host + "_ab_x.cfg"), "INSTANCE=x\n[s]\nk=2\n");
}

// There are three runs: staging then discard, staging with the writer dropped, and staging then
// commit. Until commit, the stored files keep their old text. Discard and destruction leave only
// the two files in the folder. After commit, both files hold the new text, and this instance file,
// which has no password entry, has mode 0644.
TEST_F(StoredFilesTest, StagedFilesChangeTogetherOrNotAtAll) {
  AgentConfig first = parsed("INSTANCE=\n[basic]\nb=1\n[s]\nk=1\n");
  {
    ConfigWriter store(false);
    ASSERT_TRUE(store.writeBasicConfig(first, "ab"));
    ASSERT_TRUE(store.writeConfig(first, "ab", ""));
  }
  AgentConfig second = parsed("INSTANCE=\n[basic]\nb=2\n[s]\nk=2\n");
  {
    ConfigWriter store(false);
    store.beginStaging();
    ASSERT_TRUE(store.writeBasicConfig(second, "ab"));
    ASSERT_TRUE(store.writeConfig(second, "ab", ""));
    EXPECT_EQ(file(_host + "_ab.cfg"), "INSTANCE=\n[basic]\nb=1\n");  // nothing renamed yet
    EXPECT_EQ(file(_host + "_ab_.cfg"), "INSTANCE=\n[s]\nk=1\n");
    store.discard();
  }
  EXPECT_EQ(file(_host + "_ab.cfg"), "INSTANCE=\n[basic]\nb=1\n");
  EXPECT_EQ(file(_host + "_ab_.cfg"), "INSTANCE=\n[s]\nk=1\n");
  EXPECT_EQ(entries(), (std::set<std::string>{_host + "_ab.cfg", _host + "_ab_.cfg"}));
  {
    ConfigWriter store(false);  // dropped without commit: as discard
    store.beginStaging();
    ASSERT_TRUE(store.writeConfig(second, "ab", ""));
  }
  EXPECT_EQ(file(_host + "_ab_.cfg"), "INSTANCE=\n[s]\nk=1\n");
  ConfigWriter store(false);
  store.beginStaging();
  ASSERT_TRUE(store.writeBasicConfig(second, "ab"));
  ASSERT_TRUE(store.writeConfig(second, "ab", ""));
  ASSERT_TRUE(store.commit());
  EXPECT_EQ(file(_host + "_ab.cfg"), "INSTANCE=\n[basic]\nb=2\n");
  EXPECT_EQ(file(_host + "_ab_.cfg"), "INSTANCE=\n[s]\nk=2\n");
  EXPECT_EQ(entries(), (std::set<std::string>{_host + "_ab.cfg", _host + "_ab_.cfg"}));
  struct stat st;
  ASSERT_EQ(0, stat((_home + "/agtqorm6/" + _host + "_ab_.cfg").c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StoredFilesTest, AnInterruptedChangeOfBothFilesIsFinishedByTheNextRun) {
  // In the commit record, each line pairs a temporary with its target, separated by a tab. A final
  // "end" line marks the record as written whole.
  const std::string agent = _host + "_ab.cfg", instance = _host + "_ab_.cfg", record = agent + ".commit";
  writeFile(agent, "INSTANCE=\n[basic]\nb=1\n");
  writeFile(instance, "INSTANCE=\n[s]\nk=1\n");
  // As a commit killed after its record and its first rename leaves it.
  writeFile(instance + ".tmpAb12Cd", "INSTANCE=\n[s]\nk=2\n");
  // The agent pair's temporary no longer exists because its rename already happened. finishStore
  // must skip it and still rename the instance temporary.
  writeFile(record, agent + ".tmpGone00\t" + agent + "\n" + instance + ".tmpAb12Cd\t" + instance + "\nend\n");
  chmod((_home + "/agtqorm6/" + record).c_str(), 0600);
  writeFile(agent + ".tmpOrphan", "INSTANCE=\n[basic]\nb=9\n");  // a run killed before its record
  writeFile(_host + "_ab_x.cfg.tmpLive00", "x");
  String live = _home + "/agtqorm6/" + _host + "_ab_x.cfg";
  YCQ::ConfigLock writer;  // a live put of instance x holds its file
  ASSERT_TRUE(writer.acquire(live));
  // finishStore also removes the orphan temporary and the record. It keeps instance x's temporary
  // while that file's lock is held, and removes it on the run after release. The agent's .lock
  // file stays.
  ASSERT_TRUE(ConfigWriter::finishStore("ab"));
  EXPECT_EQ(file(instance), "INSTANCE=\n[s]\nk=2\n");
  EXPECT_EQ(file(agent), "INSTANCE=\n[basic]\nb=1\n");  // its rename was done before the kill
  EXPECT_EQ(entries(), (std::set<std::string>{agent, instance, agent + ".lock", _host + "_ab_x.cfg.lock",
                                              _host + "_ab_x.cfg.tmpLive00"}));
  writer.release();
  ASSERT_TRUE(ConfigWriter::finishStore("ab"));
  EXPECT_EQ(entries(), (std::set<std::string>{agent, instance, agent + ".lock"}));
  ASSERT_TRUE(ConfigWriter::finishStore("ab"));  // nothing left to do

  // A record that names anything but a temporary of one of the agent's
  // files onto that file is not acted on, nor one that was not written whole.
  const std::string refused[] = {
      "../victim.tmpAb12Cd\t../victim\nend\n",
      instance + ".tmpAb12Cd\t" + agent + "\nend\n",
      _host + "_zz_.cfg.tmpAb12Cd\t" + _host + "_zz_.cfg\nend\n",
      instance + ".tmpAb12Cd\t" + instance + "\n",
  };
  // The refused records are: one leaving the folder, one aiming a temporary at another file, one
  // naming another agent's file, and one without its end line. For each, finishStore returns false
  // and neither the instance file (still k=2) nor the record changes.
  for (const std::string& text : refused) {
    writeFile(instance + ".tmpAb12Cd", "INSTANCE=\n[s]\nk=3\n");
    writeFile(record, text);
    chmod((_home + "/agtqorm6/" + record).c_str(), 0600);
    EXPECT_FALSE(ConfigWriter::finishStore("ab")) << text;
    EXPECT_EQ(file(instance), "INSTANCE=\n[s]\nk=2\n") << text;
    EXPECT_EQ(file(record), text);
  }
  // Another user's record is not ours: left alone (only root can make one here).
  const std::string recordPath = _home + "/agtqorm6/" + record;
  writeFile(record, instance + ".tmpAb12Cd\t" + instance + "\nend\n");
  // Only root can give the record to another uid. finishStore then succeeds without touching the
  // instance file or the record. Ownership is restored to root for the step below.
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(recordPath.c_str(), 65534, 65534));
    EXPECT_TRUE(ConfigWriter::finishStore("ab"));
    EXPECT_EQ(file(instance), "INSTANCE=\n[s]\nk=2\n");
    EXPECT_FALSE(file(record).empty());
    ASSERT_EQ(0, chown(recordPath.c_str(), 0, 0));
  }
  // Our own record that an earlier version or umask left open to others is
  // taken over and finished: it can name only our own temporaries.
  writeFile(instance + ".tmpAb12Cd", "INSTANCE=\n[s]\nk=3\n");  // the run before took it as an orphan
  writeFile(record, instance + ".tmpAb12Cd\t" + instance + "\nend\n");
  // With mode 0666 on its own record, finishStore takes the record over, applies it (k=3) and
  // deletes it.
  chmod(recordPath.c_str(), 0666);
  EXPECT_TRUE(ConfigWriter::finishStore("ab"));
  EXPECT_EQ(file(instance), "INSTANCE=\n[s]\nk=3\n");
  EXPECT_FALSE(std::ifstream(recordPath).good());
}

// With a _WIN32_STARTUP_ section holding a Password entry, the instance file gets mode 0600. A
// later unstaged write with a DbPassword entry also gets 0600, while the agent file stays 0644.
// After commit, unfinished() is false and no record or temporary remains.
TEST_F(StoredFilesTest, CommitOfBothFilesLeavesNoRecordAndSecretsAreTheOwnersOnly) {
  AgentConfig config = parsed("INSTANCE=\n[basic]\nb=1\n[s]\nk=1\n[_WIN32_STARTUP_]\n"
                              "Password={AES256:keyfile:a}x\n");
  ConfigWriter store(false);
  store.beginStaging();
  ASSERT_TRUE(store.writeBasicConfig(config, "ab"));
  ASSERT_TRUE(store.writeConfig(config, "ab", ""));
  ASSERT_TRUE(store.commit());
  EXPECT_FALSE(store.unfinished());
  EXPECT_EQ(entries(), (std::set<std::string>{_host + "_ab.cfg", _host + "_ab_.cfg"}));
  struct stat st;
  ASSERT_EQ(0, stat((_home + "/agtqorm6/" + _host + "_ab_.cfg").c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(0, stat((_home + "/agtqorm6/" + _host + "_ab.cfg").c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  AgentConfig keyed = parsed("INSTANCE=x\n[db]\nDbPassword=plain\n");
  ASSERT_TRUE(store.writeConfig(keyed, "ab", "x"));
  ASSERT_EQ(0, stat((_home + "/agtqorm6/" + _host + "_ab_x.cfg").c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoredFilesTest, TemporariesNeverFollowAPlantedLink) {
  // The names a temporary once had (the target's name and this process id).
  std::string victim = _home + "/victim";
  writeFile("../victim", "precious");
  std::string cfg = _home + "/agtqorm6/" + _host + "_ab_x.cfg";
  ASSERT_EQ(0, symlink(victim.c_str(), (cfg + ".tmp" + std::to_string(getpid())).c_str()));
  AgentConfig config = parsed("INSTANCE=x\n[s]\nk=v\n");
  ConfigWriter store(false);
  ASSERT_TRUE(store.writeConfig(config, "ab", "x"));
  EXPECT_EQ(file("../victim"), "precious");
  struct stat st;
  ASSERT_EQ(0, lstat(cfg.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A second ConfigLock in the same process is refused with a wait of 50, and the lock file gets
// mode 0600. A lock path that is already a symlink is refused, and the link's target is never
// created.
TEST_F(StoredFilesTest, LockExcludesASecondHolderAndRefusesALink) {
  String path = _home + "/agtqorm6/" + _host + "_ab_x.cfg";
  YCQ::ConfigLock held;
  ASSERT_TRUE(held.acquire(path));
  {
    YCQ::ConfigLock other;  // another open of the lock file: excluded like another process
    EXPECT_FALSE(other.acquire(path, 50));
  }
  held.release();
  YCQ::ConfigLock again;
  EXPECT_TRUE(again.acquire(path, 50));
  again.release();
  struct stat st;
  ASSERT_EQ(0, stat((path.str() + ".lock").c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string lock = _home + "/agtqorm6/" + _host + "_ab_y.cfg.lock";
  ASSERT_EQ(0, symlink((_home + "/elsewhere").c_str(), lock.c_str()));
  YCQ::ConfigLock linked;
  EXPECT_FALSE(linked.acquire(_home + "/agtqorm6/" + _host + "_ab_y.cfg", 50));
  EXPECT_NE(0, access((_home + "/elsewhere").c_str(), F_OK));
}

// With 1000 sections, addSection of an existing name returns that section, and findSection of an
// unknown name gives nullptr. A copied config's lookups point into the copy. createInstance of an
// existing name returns the existing instance.
TEST(SectionIndexTest, ManySectionsFoundByNameInTheirOrder) {
  AgentConfig config;
  YCQ::InstanceConfig* instance = config.createInstance("i");
  for (int i = 0; i < 1000; i++) instance->addSection(String("s" + std::to_string(i)))->writeEntry("k", "1");
  EXPECT_EQ(instance->addSection(String("s7")), instance->getSection(7));  // seen again: the same section
  EXPECT_EQ(instance->findSection(String("s999")), instance->getSection(999));
  EXPECT_EQ(nullptr, instance->findSection(String("s1000")));
  EXPECT_EQ(1000, instance->getNumSections());
  AgentConfig copy = config;  // the copy finds its own sections
  EXPECT_EQ(copy.getInstance("i")->findSection(String("s5")), copy.getInstance("i")->getSection(5));
  EXPECT_EQ(config.createInstance("i"), instance);
  EXPECT_EQ(nullptr, config.getInstance("j"));
}

// The missing flag tells a file that does not exist (true) from one that fails to parse (false). A
// broken agent file makes writeBasicConfig and writeSettings return false and stays unchanged.
TEST_F(StoredFilesTest, ParseConfigTellsMissingFromUnparsable) {
  AgentConfig config;
  bool missing = false;
  EXPECT_FALSE(ConfigParser::parseConfig("ab", "x", config, &missing));
  EXPECT_TRUE(missing);
  writeFile(_host + "_ab_x.cfg", "INSTANCE=x\nbroken\n");
  EXPECT_FALSE(ConfigParser::parseConfig("ab", "x", config, &missing));
  EXPECT_FALSE(missing);
  // A broken agent file is not overwritten by the basic or hub writes.
  writeFile(_host + "_ab.cfg", "broken\n");
  AgentConfig basic = parsed("INSTANCE=\n[basic]\nb=1\n");
  ConfigWriter store(false);
  EXPECT_FALSE(store.writeBasicConfig(basic, "ab"));
  EXPECT_FALSE(store.writeSettings("ab", YCQ::StrStrMap()));
  EXPECT_EQ(file(_host + "_ab.cfg"), "broken\n");
  writeFile(_host + "_ab_x.cfg", "INSTANCE=x\n[s]\nk=v\n");
  EXPECT_TRUE(ConfigParser::parseConfig("ab", "x", config, &missing));
  EXPECT_EQ(flatten(config), (Flat{{{"x", "s", "k"}, "v"}}));
}

// Every path component is matched regardless of case, including the folder written here as
// AGTQORM6. deleteFile of a file that is already gone returns false.
TEST_F(StoredFilesTest, PathsFoundIgnoringCase) {
  writeFile("AB_xa.BAT", "x");
  std::string asked = _home + "/agtqorm6/ab_xa.bat";
  EXPECT_TRUE(YCQ::Util::pathExists(asked));
  EXPECT_TRUE(YCQ::Util::pathExists(_home + "/AGTQORM6/ab_XA.bat"));
  EXPECT_FALSE(YCQ::Util::pathExists(_home + "/agtqorm6/ab_xa.exe"));
  EXPECT_TRUE(YCQ::Util::deleteFile(asked));
  EXPECT_FALSE(YCQ::Util::pathExists(asked));
  EXPECT_FALSE(YCQ::Util::deleteFile(asked));
}

// getStartupAccount ignores Account in other sections. setStartupAccount appends a
// [ServiceAccount] section with Account and InteractWithDesktop and keeps the [Other] lines. The
// password reaches only the recorded service call and never the file.
TEST_F(StoredFilesTest, ServiceSettingsKeepOtherLinesAndNeverThePassword) {
  std::string path = _home + "/svc.ini";
  std::ofstream(path) << "[Other]\nAccount=elsewhere\n";
  YCQ::testing::serviceCalls() = YCQ::testing::ServiceCalls();
  YCQ::ServiceConfig service(path);
  String account;
  EXPECT_FALSE(service.getStartupAccount(account));
  ASSERT_TRUE(service.setStartupAccount("svc", "Secr3t"));
  ASSERT_TRUE(service.setInteractWithDesktop(true));
  EXPECT_TRUE(service.getStartupAccount(account));
  EXPECT_EQ(account.str(), "svc");
  EXPECT_TRUE(service.getInteractWithDesktop());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[Other]\nAccount=elsewhere\n[ServiceAccount]\nAccount=svc\nInteractWithDesktop=1\n");
  EXPECT_EQ(YCQ::testing::serviceCalls().password, "Secr3t");
}

// The command line is split by its own quoting without a shell, so sh's $0 receives "a b$(x)"
// unexpanded. The input "fed\n" comes back through cat, exit code 3 is reported, and a missing
// program makes the call return false.
TEST(RunCommandTest, InputOutputAndNoShell) {
  int code = -1;
  String out, err;
  ASSERT_TRUE(YCQ::Util::runCommandEnv("/bin/sh -c \"cat; echo $0 >&2; exit 3\" \"a b$(x)\"", nullptr,
                                       code, out, err, "fed\n", false));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(out.str(), "fed\n");
  EXPECT_EQ(err.str(), "a b$(x)\n");
  EXPECT_FALSE(YCQ::Util::runCommandEnv("/no/such/program", nullptr, code, out, err, "", false));
}

}  // namespace
