/*
 * Tests hub-file parsing, the default hub lists and the edits that add hubs to the file on disk or
 * remove them from it. process writes the text to hubs.xml and hands an open FILE to
 * WSQL_process_hub_file. texts flattens the resulting list of WSQL_Hub into comparable triples,
 * and deleteHubs then frees it. The edit tests seed yszxhubs.xml and check both the rewritten file
 * and the _yszxhubs.xml~ backup. Tests that install a running list with WSQL_SetHubList rely on
 * WebDirTest::TearDown to stop its listeners and free it.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "WSQL_Hub.h"
#include "WSQL_Server.h"
#include "YSZ_XML.h"

namespace {

// A plain copy of a hub's name, service name and alias, so that lists compare by value in
// EXPECT_EQ.
struct HubText {
  std::string name, service, alias;
  bool operator==(const HubText& o) const { return name == o.name && service == o.service && alias == o.alias; }
};

// Lets gtest print HubText values when a comparison fails.
std::ostream& operator<<(std::ostream& out, const HubText& h) {
  return out << "{" << h.name << "," << h.service << "," << h.alias << "}";
}

std::vector<HubText> texts(websvc::LinkedList* list) {
  std::vector<HubText> out;
  // hubsOf gives an empty vector for a null list, so texts of a null list is empty; the strings
  // are copied, so they outlive the hubs.
  for (WSQL_Hub* h : hubsOf(list)) out.push_back({h->getName(), h->getServiceName(), h->getAlias()});
  return out;
}

// One HUB element holding all three values, each on a line of its own.
std::string hub(const std::string& name, const std::string& service, const std::string& alias) {
  return "<HUB>\n<ZHX_Name>" + name + "</ZHX_Name>\n<Service_Name>" + service + "</Service_Name>\n<Alias>" + alias +
         "</Alias>\n</HUB>\n";
}

class HubListTest : public WebDirTest {
 protected:
  // The file is closed as soon as the call returns, so the parser has to finish reading inside the
  // call.
  websvc::LinkedList* process(const std::string& text, WSQL_Anchor* anchor = nullptr) {
    writeFile(path("hubs.xml"), text);
    FILE* f = fopen(path("hubs.xml").c_str(), "r");
    websvc::LinkedList* list = WSQL_process_hub_file(anchor, f);
    fclose(f);
    return list;
  }
  // A zeroed test-mode anchor. The parser sets WSQL_LOCAL_LISTED in its flags when some hub's
  // alias is soap in any letter case.
  WSQL_Anchor anchor() {
    WSQL_Anchor a;
    memset(&a, 0, sizeof(a));
    a.mode = 1;
    strcpy(a.parm, "test");
    return a;
  }
};

// Each case gives the hubs expected and whether the soap flag is set, and an empty result must
// come back as a null list rather than an empty one. The cases show that service names are
// lowered, that a HUB without an Alias or with an empty ZHX_Name stops the walk there, that values
// may sit below direct children, and that only the first HUB found and its siblings are walked.
TEST_F(HubListTest, HubFileCases) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<HubText> hubs;
    bool localListed;
  } cases[] = {
      {"two hubs, service in lower case",
       "<ENTERPRISE>" + hub("H1", "S1", "a1") + hub("H2", "", "a2") + "</ENTERPRISE>",
       {{"H1", "s1", "a1"}, {"H2", "", "a2"}}, false},
      {"the soap alias forces its service name",
       "<ENTERPRISE>" + hub("H1", "other", "SoAp") + "</ENTERPRISE>", {{"H1", "soap", "SoAp"}}, true},
      {"a HUB without Alias ends the list",
       "<ENTERPRISE>" + hub("H1", "s1", "a1") + "<HUB><ZHX_Name>H2</ZHX_Name></HUB>" + hub("H3", "s3", "a3") +
           "</ENTERPRISE>",
       {{"H1", "s1", "a1"}}, false},
      {"an empty ZHX_Name ends the list",
       "<ENTERPRISE>" + hub("", "s1", "a1") + hub("H2", "s2", "a2") + "</ENTERPRISE>", {}, false},
      {"no Service_Name element",
       "<ENTERPRISE><HUB><Alias>a</Alias><X><ZHX_Name>deep</ZHX_Name></X></HUB></ENTERPRISE>", {{"deep", "", "a"}},
       false},
      {"only the first HUB's siblings count",
       "<E><G>" + hub("H1", "s1", "a1") + "<Other/>" + hub("H2", "s2", "a2") + "</G>" + hub("H3", "s3", "a3") +
           "</E>",
       {{"H1", "s1", "a1"}, {"H2", "s2", "a2"}}, false},
      {"no HUB", "<ENTERPRISE><X/></ENTERPRISE>", {}, false},
      {"not XML", "<ENTERPRISE><HUB>", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WSQL_Anchor a = anchor();
    websvc::LinkedList* list = process(c.text, &a);
    EXPECT_EQ(c.hubs, texts(list));
    EXPECT_EQ(c.localListed, (a.flags & WSQL_LOCAL_LISTED) != 0);
    if (c.hubs.empty()) {
      EXPECT_EQ(nullptr, list);
    }
    // With a null list, deleteHubs deletes nothing.
    deleteHubs(list);
  }
}

// The values are looked for at any depth below the HUB, on a thread whose
// 256 KiB stack a walk that recursed on the depth would overflow.
TEST_F(HubListTest, ValuesDeepBelowTheHubAreFound) {
  // 30000 nested X elements on each side. The Alias follows one deep subtree and the ZHX_Name sits
  // inside another, so both have to be reached through that nesting.
  std::string open, close;
  for (int i = 0; i < 30000; ++i) {
    open += "<X>";
    close += "</X>";
  }
  const std::string text = "<ENTERPRISE><HUB>" + open + "<Other/>" + close + "<Alias>a</Alias>" + open +
                           "<ZHX_Name>deep</ZHX_Name>" + close + "</HUB>" + hub("H2", "s2", "b") + "</ENTERPRISE>";
  writeFile(path("hubs.xml"), text);
  // Carries the file path into the thread and the triples back out. The body is a capture-less
  // lambda, so it converts to a pthread start function.
  struct Work {
    std::string file;
    std::vector<HubText> found;
  } work{path("hubs.xml"), {}};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // The stack size is set explicitly, so the outcome does not depend on the platform's default
  // thread stack.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* w = static_cast<Work*>(p);
    FILE* f = fopen(w->file.c_str(), "r");
    if (f == nullptr) return nullptr;
    websvc::LinkedList* list = WSQL_process_hub_file(nullptr, f);
    fclose(f);
    // Copied into strings before deleteHubs frees the hubs they were read from.
    w->found = texts(list);
    deleteHubs(list);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
  // Joined before work.found is read, so the thread has finished writing it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // The first HUB takes its Alias and the deep ZHX_Name; it has no Service_Name, so that stays
  // empty. Parsing then carries on to H2.
  EXPECT_EQ(work.found, (std::vector<HubText>{{"deep", "", "a"}, {"H2", "s2", "b"}}));
}

// Users under Query get query rights and users under Update get update rights. An empty User
// element grants nothing, and a hub whose Access has no Query list gives q no rights.
TEST_F(HubListTest, AccessListsGiveQueryAndUpdateUsers) {
  websvc::LinkedList* list = process(
      "<ENTERPRISE><HUB><ZHX_Name>H</ZHX_Name><Alias>a</Alias><Access><Query><User>q</User><User></User>"
      "</Query><Update><User>w</User></Update></Access></HUB>"
      "<HUB><ZHX_Name>H2</ZHX_Name><Alias>b</Alias><Access><Update><User>w</User></Update></Access></HUB>"
      "<HUB><ZHX_Name>H3</ZHX_Name><Alias>c</Alias><Query><User>q</User></Query></HUB></ENTERPRISE>");
  std::vector<WSQL_Hub*> hubs = hubsOf(list);
  ASSERT_EQ(3u, hubs.size());
  EXPECT_EQ(WSQL_USER_QUERY, hubs[0]->verifyUser("q"));
  EXPECT_EQ(WSQL_USER_UPDATE, hubs[0]->verifyUser("w"));
  EXPECT_EQ(WSQL_USER_NONE, hubs[0]->verifyUser("x"));
  EXPECT_EQ(WSQL_USER_NONE, hubs[0]->verifyUser(""));
  EXPECT_EQ(WSQL_USER_NONE, hubs[1]->verifyUser("q"));
  EXPECT_EQ(WSQL_USER_UPDATE, hubs[1]->verifyUser("w"));
  // Without Access the lists are not read: everyone may update.
  EXPECT_EQ(WSQL_USER_UPDATE, hubs[2]->verifyUser("x"));
  deleteHubs(list);
}

TEST_F(HubListTest, TestModeWithoutAFileServesTheDefaultHub) {
  WSQL_Anchor a = anchor();
  // The global sites file sits beside the web-service directory.
  writeFile(root + "/glb_site.txt", "\n\nip:#10.1.1.1[1918]\nip:#second\n");
  websvc::LinkedList* list = WSQL_build_hub_list(&a);
  EXPECT_EQ((std::vector<HubText>{{"ip:#10.1.1.1[1918]", "websql", "websql"}}), texts(list));
  deleteHubs(list);

  unlink((root + "/glb_site.txt").c_str());
  setenv("YSZ_TASK_NAME", "Task", 1);
  list = WSQL_build_hub_list(&a);
  EXPECT_EQ((std::vector<HubText>{{"ip:#127.0.0.1", "task", "Task"}}), texts(list));
  deleteHubs(list);

  // The system service has no default hub.
  EXPECT_EQ(nullptr, WSQL_build_hub_list(nullptr));
  // A hub file wins over the default.
  writeFile(path("yszxhubs.xml"), "<ENTERPRISE>" + hub("H1", "s1", "a1") + "</ENTERPRISE>");
  list = WSQL_build_hub_list(&a);
  EXPECT_EQ((std::vector<HubText>{{"H1", "s1", "a1"}}), texts(list));
  deleteHubs(list);
}

// Three hubs separated by blank lines. The removal cases compare the exact bytes left behind,
// blank lines included.
const char kThreeHubs[] =
    "<?xml version=\"1.0\"?>\n<ENTERPRISE>\n"
    "<HUB>\n<ZHX_Name>H1</ZHX_Name>\n<Alias>a1</Alias>\n</HUB>\n\n"
    "<HUB>\n<ZHX_Name>H2</ZHX_Name>\n<Alias>a2</Alias>\n</HUB>\n\n"
    "<HUB>\n<ZHX_Name>H3</ZHX_Name>\n<Alias>a3</Alias>\n</HUB>\n\n"
    "</ENTERPRISE>\n";

// Positions are #-prefixed indices counted from 1. The cases pin the exact text left, including
// that #3#1 takes out only the third hub.
TEST_F(HubListTest, RemovingHubsByPosition) {
  struct Case {
    const char* positions;
    const char* expected;
  } cases[] = {
      {"#1#3",
       "<?xml version=\"1.0\"?>\n<ENTERPRISE>\n\n<HUB>\n<ZHX_Name>H2</ZHX_Name>\n<Alias>a2</Alias>\n</HUB>\n\n"
       "</ENTERPRISE>\n"},
      {"#3#1",
       "<?xml version=\"1.0\"?>\n<ENTERPRISE>\n"
       "<HUB>\n<ZHX_Name>H1</ZHX_Name>\n<Alias>a1</Alias>\n</HUB>\n\n"
       "<HUB>\n<ZHX_Name>H2</ZHX_Name>\n<Alias>a2</Alias>\n</HUB>\n\n</ENTERPRISE>\n"},
      {"#2",
       "<?xml version=\"1.0\"?>\n<ENTERPRISE>\n"
       "<HUB>\n<ZHX_Name>H1</ZHX_Name>\n<Alias>a1</Alias>\n</HUB>\n\n"
       "<HUB>\n<ZHX_Name>H3</ZHX_Name>\n<Alias>a3</Alias>\n</HUB>\n\n</ENTERPRISE>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.positions);
    writeFile(path("yszxhubs.xml"), kThreeHubs);
    EXPECT_EQ(0, WSQL_Remove_Hubs(c.positions));
    EXPECT_EQ(c.expected, readFile(path("yszxhubs.xml")));
    // Each rewrite keeps the previous contents as _yszxhubs.xml~ and leaves no _yszxhubs.xml
    // temporary behind.
    EXPECT_EQ(kThreeHubs, readFile(path("_yszxhubs.xml~")));
    EXPECT_NE(0, access(path("_yszxhubs.xml").c_str(), F_OK));
  }
  unlink(path("yszxhubs.xml").c_str());
  // Without the hub file, the removal returns -1.
  EXPECT_EQ(-1, WSQL_Remove_Hubs("#1"));
}

// An add writes the new hub just before </ENTERPRISE>, joins the port onto the name as N[1920],
// escapes < in the alias and lowers the service name. It also puts the hub into the running list
// with its listener started, and lookup by alias ignores case.
TEST_F(HubListTest, AddingAHubListensAndWritesItBeforeTheEnterpriseEnd) {
  // Starts from an empty running list, so the only hub afterwards is the one added; TearDown stops
  // its listener and frees it.
  WSQL_SetHubList(new websvc::LinkedList(nullptr));
  writeFile(path("yszxhubs.xml"), kThreeHubs);
  ASSERT_EQ(0, WSQL_Add_New_Hub("N", "Svc", "a<b", "1920"));
  std::string text = readFile(path("yszxhubs.xml"));
  std::string before(kThreeHubs);
  std::string expected = before.substr(0, before.find("</ENTERPRISE>")) +
                         "\n<HUB>\n<ZHX_Name>N[1920]</ZHX_Name>\n<Service_Name>Svc</Service_Name>\n"
                         "<Alias>a&lt;b</Alias>\n</HUB>\n\n</ENTERPRISE>\n";
  EXPECT_EQ(expected, text);
  EXPECT_EQ(kThreeHubs, readFile(path("_yszxhubs.xml~")));
  YSZ_XML document;
  // The rewritten file must still parse as XML, which the escaped alias makes possible.
  EXPECT_EQ(0, document.parseMessage(text.c_str(), static_cast<int>(text.size())));
  std::vector<WSQL_Hub*> hubs = hubsOf(WSQL_GetHubList());
  ASSERT_EQ(1u, hubs.size());
  EXPECT_STREQ("N[1920]", hubs[0]->getName());
  EXPECT_STREQ("svc", hubs[0]->getServiceName());
  EXPECT_STREQ("a<b", hubs[0]->getAlias());
  EXPECT_EQ(hubs[0], WSQL_Find_Hub("A<B"));
  EXPECT_TRUE(WSQL_HubThreadStarted(hubs[0]));

  // A value with a line end is refused: no hub, no change.
  EXPECT_EQ(1, WSQL_Add_New_Hub("X", "x", "line\nend", nullptr));
  EXPECT_EQ(text, readFile(path("yszxhubs.xml")));
  EXPECT_EQ(1u, hubsOf(WSQL_GetHubList()).size());
}

// With no closing ENTERPRISE tag the file is left byte for byte as it was, yet the hub is still
// added to the running list and listens.
TEST_F(HubListTest, AFileWithoutTheEnterpriseEndIsKeptAndTheHubStillListens) {
  WSQL_SetHubList(new websvc::LinkedList(nullptr));
  const std::string text = "<ENTERPRISE>" + hub("H1", "s1", "a1");
  writeFile(path("yszxhubs.xml"), text);
  ASSERT_EQ(0, WSQL_Add_New_Hub("N", "n", "an", nullptr));
  EXPECT_EQ(text, readFile(path("yszxhubs.xml")));
  std::vector<WSQL_Hub*> hubs = hubsOf(WSQL_GetHubList());
  ASSERT_EQ(1u, hubs.size());
  EXPECT_STREQ("N", hubs[0]->getName());
}

// The arguments are the file, its backup and the temporary. The backup is made even when the
// rename of the missing temporary fails, in which case the function returns that errno and the
// original stays intact.
TEST_F(HubListTest, AFailedRenameNeverLosesTheHubFile) {
  writeFile(path("yszxhubs.xml"), kThreeHubs);
  // No temporary file: the rename fails.
  EXPECT_EQ(ENOENT, WSQL_Backup_and_Save("yszxhubs.xml", "_yszxhubs.xml~", "_yszxhubs.xml"));
  EXPECT_EQ(kThreeHubs, readFile(path("yszxhubs.xml")));
  EXPECT_EQ(kThreeHubs, readFile(path("_yszxhubs.xml~")));
  // Once the temporary exists, it replaces the file while the old contents stay in the backup.
  writeFile(path("_yszxhubs.xml"), "new");
  EXPECT_EQ(0, WSQL_Backup_and_Save("yszxhubs.xml", "_yszxhubs.xml~", "_yszxhubs.xml"));
  EXPECT_EQ("new", readFile(path("yszxhubs.xml")));
  EXPECT_EQ(kThreeHubs, readFile(path("_yszxhubs.xml~")));
}

}  // namespace
