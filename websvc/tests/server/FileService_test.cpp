#include <gtest/gtest.h>
#include <dirent.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "MemoryHttpRequest.h"
#include "ServerFixture.h"
#include "WSQL_FileService.h"
#include "WSQL_Hub.h"

namespace {

class FileServiceTest : public WebDirTest {
 protected:
  void SetUp() override {
    WebDirTest::SetUp();
    writeFile(path("index.html"), "<p>index</p>");
    writeFile(path("default.htm"), "<p>default</p>");
    writeFile(path("yszhsoap.htm"), "<p>soap page</p>");
    writeFile(path("hubs2.xml"), "<ENTERPRISE/>");
    ASSERT_EQ(0, mkdir(path("Docs").c_str(), 0755));
    writeFile(path("Docs/Guide.TXT"), "guide");
    writeFile(root + "/secret.txt", "secret");
  }

  // Serves `pathInfo` (query `query`) for a hub with service name "soap".
  MemoryHttpRequest& serve(const std::string& pathInfo, const std::string& query = "") {
    request.reset(new MemoryHttpRequest(query));
    request->pathInfo = pathInfo;
    EXPECT_EQ(0, serveFile(request.get(), &hub));
    return *request;
  }

  WSQL_Hub hub{"HUB", "soap", "alias", nullptr};
  std::unique_ptr<MemoryHttpRequest> request;
};

TEST_F(FileServiceTest, ServesFilesBelowTheServiceName) {
  struct Case {
    const char* pathInfo;
    const char* body;
    int media;
  } cases[] = {
      {"/soap/Index.HTML", "<p>index</p>", 6},
      {"/soap/", "<p>default</p>", 6},
      {"/elsewhere/index.html", "<p>soap page</p>", 6},
      {"/soap", "<p>soap page</p>", 6},
      {"/x/SOAP/docs/guide.txt", "guide", 2},  // found without regard to case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathInfo);
    MemoryHttpRequest& r = serve(c.pathInfo);
    EXPECT_EQ(c.body, r.body);
    ASSERT_EQ(1u, r.headers.size());
    EXPECT_EQ(0, r.headers[0].status);
    EXPECT_EQ(c.media, r.headers[0].entityType);
    EXPECT_EQ(static_cast<int>(strlen(c.body)), r.headers[0].entityArgument);
    ASSERT_EQ(1u, r.headers[0].options.size());
    EXPECT_EQ(18, r.headers[0].options[0].id);
    EXPECT_EQ(29u, r.headers[0].optionValues[0].size());
    EXPECT_NE(std::string::npos, r.headers[0].optionValues[0].find(" GMT"));
  }
  // The hub list file is served under its default name.
  setenv("YSZ_HUB_FILE", "hubs2.xml", 1);
  EXPECT_EQ("<ENTERPRISE/>", serve("/soap/yszxhubs.xml").body);
}

TEST_F(FileServiceTest, RefusesNamesThatLeaveTheDirectoryOrAreHidden) {
  writeFile(path(".hidden"), "hidden");
  ASSERT_EQ(0, symlink((root + "/secret.txt").c_str(), path("link.txt").c_str()));
  for (const char* p : {"/soap/../x", "/soap/.hidden", "/soap/docs/.git/x", "/soap/a\\b", "/soap/docs/../../secret.txt",
                        "/soap/link.txt"}) {
    SCOPED_TRACE(p);
    MemoryHttpRequest& r = serve(p);
    EXPECT_NE(std::string::npos, r.body.find("Illegal filename specified")) << r.body;
    EXPECT_EQ(std::string::npos, r.body.find("secret"));
    ASSERT_EQ(1u, r.headers.size());
    EXPECT_EQ(0x7C4C8016, r.headers[0].status);
  }
}

TEST_F(FileServiceTest, MissingFilesGetTheNotFoundPageOrDocument) {
  MemoryHttpRequest& page = serve("/soap/<b>.htm");
  EXPECT_EQ(
      "<HTML><HEAD><TITLE>File &lt;b&gt;.htm not found</TITLE></HEAD><BODY><H3>File <EM>&lt;b&gt;.htm</EM> "
      "not found</H3> </BODY></HTML>",
      page.body);
  EXPECT_EQ(6, page.headers[0].entityType);

  MemoryHttpRequest& doc = serve("/soap/missing.xml", "a=1&xsl=list.xsl\"x");
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"list.xsl&quot;x\" ?>\n"
      "<REQUEST>\n<PARMS>\n<error>Not found</error>\n</PARMS>\n</REQUEST>\n",
      doc.body);
  EXPECT_EQ(17, doc.headers[0].entityType);
}

// Only what others may read is published: a file for its owner alone (an
// export) is answered as a missing one; the hub list is still served under
// its default name whatever its mode.
TEST_F(FileServiceTest, FilesOthersMayNotReadAreAnsweredAsMissing) {
  writeFile(path("export.xml"), "<ROWS>private</ROWS>");
  writeFile(path("public.xml"), "<ROWS>public</ROWS>");
  writeFile(path("yszxhubs.xml"), "<ENTERPRISE/>");
  chmod(path("export.xml").c_str(), 0640);
  chmod(path("public.xml").c_str(), 0644);
  chmod(path("yszxhubs.xml").c_str(), 0600);
  unsetenv("YSZ_HUB_FILE");
  std::string missing = serve("/soap/export0.xml").body;
  for (size_t at; (at = missing.find("export0.xml")) != std::string::npos;) missing.replace(at, 11, "export.xml");
  EXPECT_EQ(missing, serve("/soap/export.xml").body);
  EXPECT_EQ("<ROWS>public</ROWS>", serve("/soap/public.xml").body);
  EXPECT_EQ("<ENTERPRISE/>", serve("/soap/yszxhubs.xml").body);
}

// Others must reach the file on disk: every folder from the web-service
// directory down to it readable and searchable by others. No link below
// the directory is followed, a folder link included.
TEST_F(FileServiceTest, FilesBelowAFolderOthersMayNotReachAreAnsweredAsMissing) {
  struct Case {
    const char* folder;
    mode_t mode;
    bool served;
  } cases[] = {
      {"open", 0755, true}, {"closed", 0700, false}, {"unlisted", 0711, false}, {"unsearchable", 0744, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_EQ(0, mkdir(path(c.folder).c_str(), 0755));
    writeFile(path(std::string(c.folder) + "/page.htm"), "<p>page</p>");
    ASSERT_EQ(0, chmod(path(c.folder).c_str(), c.mode));
    MemoryHttpRequest& r = serve(std::string("/soap/") + c.folder + "/page.htm");
    EXPECT_EQ(c.served, r.body == "<p>page</p>") << r.body;
    if (!c.served) {
      EXPECT_NE(std::string::npos, r.body.find("not found")) << r.body;
    }
  }
  // The web-service directory itself counts; the hub list is served whatever the modes.
  writeFile(path("yszxhubs.xml"), "<ENTERPRISE/>");
  unsetenv("YSZ_HUB_FILE");
  ASSERT_EQ(0, chmod(dir.c_str(), 0700));
  EXPECT_NE(std::string::npos, serve("/soap/index.html").body.find("not found"));
  EXPECT_EQ("<ENTERPRISE/>", serve("/soap/yszxhubs.xml").body);
  ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  // A folder replaced by a link to a readable tree elsewhere.
  ASSERT_EQ(0, mkdir((root + "/tree").c_str(), 0755));
  writeFile(root + "/tree/page.htm", "<p>outside</p>");
  ASSERT_EQ(0, symlink((root + "/tree").c_str(), path("linked").c_str()));
  MemoryHttpRequest& r = serve("/soap/linked/page.htm");
  EXPECT_NE(std::string::npos, r.body.find("Illegal filename specified")) << r.body;
  EXPECT_EQ(std::string::npos, r.body.find("outside"));
}

TEST_F(FileServiceTest, LargeFilesAreSentWholeInBufferSizedChunks) {
  for (int size : {10239, 20478, 10240, 1}) {
    SCOPED_TRACE(size);
    std::string data;
    for (int i = 0; i < size; ++i) data += static_cast<char>((i * 31 + size) % 256);
    writeFile(path("big.pdf"), data);
    MemoryHttpRequest& r = serve("/soap/big.pdf");
    EXPECT_EQ(data, r.body);
    EXPECT_EQ(60, r.headers[0].entityType);
    EXPECT_EQ(size, r.headers[0].entityArgument);
  }
}

TEST(MediaType, ByTheTextAfterTheFirstDot) {
  struct Case {
    const char* name;
    int media;
  } cases[] = {{"a.htm", 6},   {"a.HTML", 6}, {"a.txt", 2},  {"a.kpl", 2},   {"a.xml", 17}, {"a.xsl", 17},
               {"a.xul", 17},  {"a.wsdl", 17}, {"a.css", 16}, {"a.pdf", 60},  {"a.gif", 44}, {"a.htmlx", 44},
               {"a.b.htm", 44}, {"noext", 2},  {"a.", 44}};
  for (const Case& c : cases) EXPECT_EQ(c.media, WSQL_MediaType(c.name)) << c.name;
}

// A written file replaces the earlier one only when whole: until close the
// earlier one stands, and a file whose write failed or that is dropped
// unclosed leaves it and no temporary behind. The new file is its owner's
// alone, whatever the umask.
TEST(OutputFile, ReplacesTheEarlierFileOnlyWhenWhole) {
  char pattern[] = "/tmp/websvc-file-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string name = dir + "/out.xml";
  auto entries = [&dir] {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  };
  {
    std::FILE* f = std::fopen(name.c_str(), "w");
    std::fputs("earlier", f);
    std::fclose(f);
  }
  chmod(name.c_str(), 0644);
  {
    WSQL_File dropped(name.c_str(), WSQL_File::WRITE);
    ASSERT_EQ(0, dropped.open(nullptr));
    EXPECT_EQ(0, dropped.write("new", 3, nullptr));
    EXPECT_EQ("earlier", readFile(name));
  }
  EXPECT_EQ("earlier", readFile(name));
  EXPECT_EQ(1, entries());
  const mode_t saved = umask(0);
  WSQL_File file(name.c_str(), WSQL_File::WRITE);
  MemoryHttpRequest response;
  ASSERT_EQ(0, file.open(&response));
  EXPECT_EQ(0, file.write("the new one", 11, &response));
  EXPECT_EQ("earlier", readFile(name));
  EXPECT_EQ(0, file.close(&response));
  umask(saved);
  EXPECT_FALSE(response.hasError());
  EXPECT_EQ("the new one", readFile(name));
  struct stat st;
  ASSERT_EQ(0, stat(name.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(1, entries());
  system(("rm -rf " + dir).c_str());
}

TEST(OutputFile, OpenWriteAndTheirFailures) {
  char pattern[] = "/tmp/websvc-file-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string name = dir + "/out.txt";
  {
    WSQL_File file(name.c_str(), WSQL_File::WRITE);
    MemoryHttpRequest response;
    ASSERT_EQ(0, file.open(&response));
    EXPECT_EQ(0, file.write("hello ", 6, &response));
    EXPECT_EQ(0, file.write("world", 5, &response));
    EXPECT_EQ(11u, file.getBytesWritten());
    file.close();
    EXPECT_FALSE(response.hasError());
  }
  EXPECT_EQ("hello world", readFile(name));
  WSQL_File bad((dir + "/none/out.txt").c_str(), WSQL_File::WRITE);
  MemoryHttpRequest response;
  EXPECT_EQ(5, bad.open(&response));
  EXPECT_STREQ("Unable to open file.", response.getFaultString());
  EXPECT_EQ(0, bad.write("x", 1, &response));  // nothing open: nothing done
  WSQL_File mode(name.c_str(), 3);
  EXPECT_EQ(6, mode.open(nullptr));
  // A device is not a file to write: only a regular file is opened.
  WSQL_File device("/dev/full", WSQL_File::WRITE);
  MemoryHttpRequest deviceResponse;
  EXPECT_EQ(5, device.open(&deviceResponse));
  // A write that fails (here past a file-size limit) is an error.
  WSQL_File full((dir + "/full.txt").c_str(), WSQL_File::WRITE);
  MemoryHttpRequest fullResponse;
  ASSERT_EQ(0, full.open(&fullResponse));
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit limited = saved;
  limited.rlim_cur = 1 << 16;
  void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  std::string block(1 << 16, 'x');
  int rc = 0;
  for (int i = 0; i < 4 && rc == 0; ++i) rc = full.write(block.data(), static_cast<uint32_t>(block.size()), &fullResponse);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);
  EXPECT_EQ(8, rc);
  EXPECT_STREQ("Error writing to file.", fullResponse.getFaultString());
  // The failed file is never put in place.
  EXPECT_EQ(8, full.close(&fullResponse));
  EXPECT_NE(0, access((dir + "/full.txt").c_str(), F_OK));
  system(("rm -rf " + dir).c_str());
}

}  // namespace
