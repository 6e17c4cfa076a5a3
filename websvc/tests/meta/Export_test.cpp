// The export request: files of the web-service folder, and the snapshot
// handed to the history warehouse through the hosting hub server.
#include <time.h>

#include <string>

#include "MetaFixture.h"
#include "WSQL_ExportRequest.h"
#include "WSQL_HistoryFile.h"
#include "yhb_host.h"

namespace {

// Runs in UTC against a fixed test clock, so the dated file names and the snapshot time stamps
// always come out the same.
class ExportTest : public MetaTest {
 protected:
  void SetUp() override {
    MetaTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    QKV1_SetTestClock(1797410106);  // 2026-12-16 08:35:06
  }
  void TearDown() override {
    // The fake host and the warehouse folder setting are removed before the base fixture deletes
    // the temporary folders.
    YHB_RemoveFakeHost();
    unsetenv("YWH_WAREHOUSE_DIR");
    MetaTest::TearDown();
  }
  Posted exportTo(const std::string& inner) {
    // Exports run as the update user; the sub-request inside carries its own logon as the query
    // user.
    return post("<QY_Export>" + logon("wuser", "wpw") + inner + "</QY_Export>");
  }
  // Attaches the fake hosting hub server, as a hosted start would.
  void host() {
    YHB_FakeHost fake;
    fake.localHub = "HUB_LOCAL";
    fake.zhxName = "ZHX_MAIN";
    // Besides the local hub name, the warehouse exports use this host's name and its warehouse
    // list.
    fake.warehouses = {"ZHX_MAIN", "WH2"};
    YHB_InstallFakeHost(fake);
    uint32_t arg = 0;
    unsigned char* context = nullptr;
    ASSERT_EQ(0, _ctx1ab.attach(&arg, &context, 0));
    WSQL_SetHostContext(context, false);
  }
};

TEST_F(ExportTest, WritesTheOutputToADatedFileOfTheWebServiceFolder) {
  // $yymmdd$ is filled in from the test clock; the reply body contains the full text of the
  // written file.
  Posted p = exportTo("<filename>out_$yymmdd$.xml</filename>" + getRequest());
  ASSERT_EQ(0, p.status) << p.fault << " " << p.detail;
  const std::string file = readAll(web / "out_261216.xml");
  EXPECT_NE(std::string::npos, file.find("<TABLE name=\"DEMO.DISK\">")) << listing();
  EXPECT_NE(std::string::npos, p.body.find(file));
  // A later export replaces the file.
  p = exportTo("<filename>out_$yymmdd$.xml</filename><request><insert><X>x</X></insert></request>");
  // The second export overwrites the file instead of appending to it.
  EXPECT_EQ("<insert><X>x</X></insert>", readAll(web / "out_261216.xml"));
}

TEST_F(ExportTest, RefusedNamesWriteNothing) {
  const std::string before = listing();
  const std::string longName(300, 'n');
  // Refused names: relative and absolute paths, hidden names, either slash, the hubs file in any
  // case or with a backup or temporary suffix, "..", and a 300-character name.
  for (const std::string& name : {std::string("../x"), std::string("/tmp/wsqlmeta-x"),
                                  std::string(".x"), std::string("a/b"), std::string("a\\b"),
                                  std::string("yszxhubs.xml"), std::string("_yszxhubs.xml"),
                                  std::string("_yszxhubs.xml~"), std::string("YSZXHUBS.XML"),
                                  std::string("yszxhubs.xml.tmpAbc123"), std::string(".."), longName}) {
    SCOPED_TRACE(name);
    Posted p = exportTo("<filename>" + name + "</filename>" + getRequest());
    EXPECT_EQ(5, p.status);
    EXPECT_EQ("Unable to open file.", p.fault);
    EXPECT_TRUE(p.clientFault);
  }
  // The listing is unchanged, so no refused name created any file.
  EXPECT_EQ(before, listing());
  EXPECT_FALSE(fs::exists(root / "x"));
  EXPECT_FALSE(fs::exists("/tmp/wsqlmeta-x"));
}

TEST_F(ExportTest, NeitherFilenameNorWarehouseAndBadVariables) {
  // Without a filename or a warehouse element the request is refused with status 6.
  Posted p = exportTo(getRequest());
  EXPECT_EQ(6, p.status);
  EXPECT_FALSE(p.fault.empty());
  p = exportTo("<filename>out_$mmdd$.xml</filename>" + getRequest());
  EXPECT_EQ(6, p.status);
  EXPECT_EQ("Invalid export filename date/time stamp variable.", p.fault);
  // An unknown stamp variable is refused; the fault detail holds the requested name.
  EXPECT_EQ("out_$mmdd$.xml", p.detail);
  EXPECT_FALSE(fs::exists(web / "out_$mmdd$.xml"));
}

TEST_F(ExportTest, WarehouseExportWritesTheSnapshotAndHandsItToTheWarehouse) {
  host();
  fs::create_directory(root / "warehouse");
  setenv("YWH_WAREHOUSE_DIR", (root / "warehouse").c_str(), 1);
  ASSERT_EQ(0, WSQL_Export_initOnce());
  // initOnce writes the snapshot description file into the current folder, which the fixture made
  // the temporary root.
  EXPECT_EQ(WSQL_SNAP_DESCRIPTION, readAll(root / "yszsnap.hdr"));

  // 40000 bytes of prefix: the output is cut to 32000 in the record.
  writeWebFile("big.txt", std::string(40000, 'b'));
  Posted p = exportTo("<warehouse/><prefix>big.txt</prefix>" + getRequest());
  ASSERT_EQ(0, p.status) << p.fault;
  EXPECT_EQ("", p.fault);
  std::string snap = readAll(root / "yszsnap");
  // A record is 16 bytes of user id padded with zeros, 16 bytes of time stamp and 32000 bytes of
  // output, 32032 in all; the 40000-byte prefix is cut to fit.
  ASSERT_EQ(32032u, snap.size());
  EXPECT_EQ(std::string("quser") + std::string(11, '\0'), snap.substr(0, 16));
  EXPECT_EQ("1261216083506000", snap.substr(16, 16));
  EXPECT_EQ(std::string(32000, 'b'), snap.substr(32));
  // The record and its description are also copied under the warehouse folder, into a subfolder
  // named after the host's local hub.
  EXPECT_EQ(snap, readAll(root / "warehouse" / "HUB_LOCAL" / "yszsnap"));
  EXPECT_EQ(WSQL_SNAP_DESCRIPTION, readAll(root / "warehouse" / "HUB_LOCAL" / "yszsnap.hdr"));

  // No sub-request: no user id, and an empty output leaves byte 32 zero.
  p = exportTo("<warehouse/>");
  ASSERT_EQ(0, p.status) << p.fault;
  snap = readAll(root / "yszsnap");
  ASSERT_EQ(32032u, snap.size());
  EXPECT_EQ(std::string(16, '\0'), snap.substr(0, 16));
  EXPECT_EQ('\0', snap[32]);
  EXPECT_EQ(' ', snap[33]);
  // The local snapshot is replaced on each export, while the warehouse copy has each record
  // appended, so two exports give twice 32032 bytes.
  EXPECT_EQ(2u * 32032u, fs::file_size(root / "warehouse" / "HUB_LOCAL" / "yszsnap"));
}

TEST_F(ExportTest, FailingOrMissingWarehouseAnswersStatusZeroWithTheServerError) {
  ASSERT_EQ(0, WSQL_Export_initOnce());
  // Not hosted: no warehouse to export to.
  Posted p = exportTo("<warehouse/>" + getRequest());
  // A warehouse failure answers status 0 with a fault that is not marked as the client's.
  EXPECT_EQ(0, p.status);
  EXPECT_EQ("Error attempting to export to Data Warehouse.", p.fault);
  EXPECT_FALSE(p.clientFault);
  // Hosted, but the warehouse client fails (no warehouse folder set).
  host();
  p = exportTo("<warehouse/>" + getRequest());
  EXPECT_EQ(0, p.status);
  EXPECT_EQ("Error attempting to export to Data Warehouse.", p.fault);
  // Even though handing it on fails, the local snapshot record is still written.
  EXPECT_EQ(32032u, fs::file_size(root / "yszsnap"));
}

}  // namespace
