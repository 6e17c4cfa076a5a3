// The main loop and its console, driven over loopback TCP as a test peer
// would drive it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "console.h"
#include "toy_table.h"
#include "ygw_test.h"

namespace {

// Reset in SetUp; loaderThread records which thread ran the loader.
std::atomic<int> loaderCalls{0};
std::atomic<int> actionCalls{0};
std::thread::id loaderThread;
// Registered as the agent loader; sets an affinity and registers the toy table, returning the
// registration result.
int loadToy() {
  loaderCalls++;
  loaderThread = std::this_thread::get_id();
  OGX_SetAffinity("AFF_V1");
  return static_cast<int>(toy_toytab_register());
}

// The command callback: answers from the capsule, finishes the command.
int takeAction(QyogxAutomationCapsule* capsule) {
  actionCalls++;
  qyogx* req = capsule->Request();
  std::string text = std::string("table=") + req->TableName();
  // Data yields the sampled row at DataRowNum, or null; the name column sits at offset 32, 16
  // bytes, blank-padded, so "second" plus ten blanks is cut at the first blank.
  if (char* row = req->Data(capsule->DataRowNum())) {
    text += " name=" + std::string(row + 32, 16).substr(0, std::string(row + 32, 16).find(' '));
  }
  // The subnode cursor is reset first; GetSubnode returns an empty string after the last one,
  // which ends the loop.
  req->ResetGetSubnode();
  for (const char* n = req->GetSubnode(); *n; n = req->GetSubnode()) text += std::string(" node=") + n;
  if (capsule->User()) text += std::string(" user=") + capsule->User();
  // A command starting with FAIL yields results 3 and status 1; anything else yields 0 and 0,
  // matching the rc and status the tests expect.
  capsule->SetResults(strncmp(capsule->Command(), "FAIL", 4) == 0 ? 3 : 0);
  capsule->SetStatus(capsule->Results() ? 1 : 0);
  capsule->SetMessage(text.c_str());
  req->FinishedAutomationCommand(capsule);
  return capsule->Results();
}
// Registered under YZ6; the tests show a command beginning YZ6 reaches this callback rather than
// the catch-all one.
int takeYz6Action(QyogxAutomationCapsule* capsule) {
  capsule->SetResults(501);
  capsule->SetMessage("prefix callback");
  capsule->Request()->FinishedAutomationCommand(capsule);
  return 501;
}

// A console client; with a token it sends the AUTH line first.
class Client {
 public:
  explicit Client(int port, const std::string& token = std::string()) {
    _fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    _connected = connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Authorised only when the AUTH line gets exactly "OK\n".
    if (_connected && !token.empty()) _authorised = ask("AUTH " + token) == "OK\n";
  }
  ~Client() { close(_fd); }
  bool connected() const { return _connected; }
  bool authorised() const { return _authorised; }

  // Sends one line and reads up to and including the OK/ERR line (5 s bound).
  std::string ask(const std::string& line) {
    std::string out = line + "\n";
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE; a
    // short send yields an empty answer.
    if (send(_fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return "";
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t nl;
      // Bytes after the terminating line stay in _pending for the next ask, so replies to several
      // lines sent at once are returned one per call.
      while ((nl = _pending.find('\n')) != std::string::npos) {
        std::string l = _pending.substr(0, nl + 1);
        _pending.erase(0, nl + 1);
        answer += l;
        // ROW, COLUMN and other lines gather until a line starting OK or ERR ends the reply.
        if (l.compare(0, 2, "OK") == 0 || l.compare(0, 3, "ERR") == 0) return answer;
      }
      pollfd p{_fd, POLLIN, 0};
      // A 100 ms poll lets the loop re-check the deadline while no data arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(_fd, buf, sizeof buf, 0);
      // Zero or negative means the peer closed or failed; the reply then ends in "(no answer)".
      if (n <= 0) break;
      _pending.append(buf, n);
    }
    return answer + "(no answer)";
  }

 private:
  int _fd;
  bool _connected;
  bool _authorised = false;
  std::string _pending;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unopenable path gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own for a test's token file, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/ygwconsoleXXXXXX";
    // mkdtemp fills in the X characters of name in place; on failure the path stays empty and the
    // tests that use it stop at their first assertion.
    _path = mkdtemp(name) ? name : "";
  }
  ~TempFolder() {
    std::string cmd = "rm -rf '" + _path + "'";
    // Nothing is removed when the folder was never made.
    if (!_path.empty()) (void)!system(cmd.c_str());
  }
  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

class ConsoleTest : public ::testing::Test {
 protected:
  // Callbacks, loader and token path are set before the loop thread starts; port 0 lets the
  // console take a free port, which is read back afterwards.
  void SetUp() override {
    YGW_TestReset();
    toyProbe().reset();
    loaderCalls = 0;
    actionCalls = 0;
    ASSERT_FALSE(_folder.path().empty());
    _tokenFile = _folder.path() + "/console.token";
    YGW_SetConsoleTokenFile(_tokenFile);
    OGX_RegisterAgentLoader(loadToy);
    OGX_RegisterCommandCallback("*", takeAction);
    OGX_RegisterCommandCallback("YZ6", takeYz6Action);
    YGW_SetConsolePort(0);
    _main = std::thread([this] { _rc = ygwmain(0, nullptr); });
    // The port and token file are read only once the loop reports it is running.
    ASSERT_TRUE(YGW_WaitRunning(5000));
    _port = YGW_ConsolePort();
    ASSERT_GT(_port, 0);
    _token = readFile(_tokenFile);
    ASSERT_FALSE(_token.empty());
    _token.pop_back();  // the line end
  }
  void TearDown() override {
    OGX_Shutdown(1);
    // Some tests join _main themselves, so the join happens only when the thread is still
    // joinable.
    if (_main.joinable()) _main.join();
    YGW_TestReset();
    toyProbe().reset();
  }
  void setRows(std::vector<ToyRow> rows) {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    toyProbe().sampleRows = std::move(rows);
  }

  TempFolder _folder;
  std::string _tokenFile, _token;
  std::thread _main;
  int _rc = -1;
  int _port = 0;
};

// The loader ran once, on the loop thread, before WaitRunning returned; a second ygwmain while the
// first runs returns 1.
TEST_F(ConsoleTest, LoaderRunsOnceOnTheMainLoopThread) {
  EXPECT_EQ(1, loaderCalls.load());
  EXPECT_EQ(_main.get_id(), loaderThread);
  EXPECT_EQ(std::vector<std::string>{"AFF_V1"}, YGW_Identity().affinities);
  EXPECT_EQ(1, ygwmain(0, nullptr));  // a second loop is refused
}

TEST_F(ConsoleTest, TablesAndColumns) {
  Client c(_port, _token);
  ASSERT_TRUE(c.authorised());
  // Row size 54 is the sum of the column lengths 32, 16, 4 and 2, and 4 is the column count.
  EXPECT_EQ("TABLE TOY TOYTAB 54 4\nOK 1\n", c.ask("tables"));
  EXPECT_EQ("COLUMN originnode 0 32 9\nCOLUMN name 32 16 9\nCOLUMN count 48 4 3\n"
            "COLUMN level 52 2 5\nOK 4\n",
            c.ask("COLUMNS TOYTAB"));
  EXPECT_EQ("ERR unknown table NOSUCH\n", c.ask("COLUMNS NOSUCH"));
}

TEST_F(ConsoleTest, OpenSampleCloseShowRowsEscaped) {
  setRows({makeToyRow("host:TOY", "a\tb\\c", -5, 7), makeToyRow("host:TOY", "line\nend", 9, -1),
           makeToyRow("other", "skip", 1, 0)});
  Client c(_port, _token);
  std::string opened = c.ask("OPEN TOYTAB sample=1 sit=\"My Sit\" interval=30 node=a,b "
                             "where=\"ORIGINNODE LIKE host*\"");
  ASSERT_EQ(0u, opened.find("OK ")) << opened;
  // The handle is the text between "OK " and the line end; for "OK 17\n" of size 6, substr(3, 2)
  // gives "17".
  std::string h = opened.substr(3, opened.size() - 4);
  EXPECT_EQ("ROW originnode=host:TOY\tname=a\\tb\\\\c\tcount=-5\tlevel=7\n"
            "ROW originnode=host:TOY\tname=line\\nend\tcount=9\tlevel=-1\n"
            "OK 2\n",
            c.ask("SAMPLE " + h));
  qyogx* req = qyogx::UseHandle(std::stoul(h));
  ASSERT_NE(nullptr, req);
  EXPECT_STREQ("My Sit", req->SituationName());
  EXPECT_EQ(30, req->Interval());
  // Drop balances the UseHandle above before the close.
  req->Drop();
  EXPECT_EQ("OK\n", c.ask("close " + h));
  EXPECT_EQ("ERR unknown handle " + h + "\n", c.ask("SAMPLE " + h));
}

TEST_F(ConsoleTest, EventsWaitForPushedRows) {
  Client c(_port, _token);
  // Both where options must hold for a row to be returned.
  std::string opened = c.ask("OPEN TOYTAB sample=4 where=\"count GT 1\" where=\"level EQ 0\"");
  ASSERT_EQ(0u, opened.find("OK ")) << opened;
  std::string h = opened.substr(3, opened.size() - 4);
  // Without wait, EVENTS answers at once with nothing pending.
  EXPECT_EQ("OK 0\n", c.ask("EVENTS " + h));
  std::thread producer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ToyRow rows[3] = {makeToyRow("n", "low", 1, 0), makeToyRow("n", "hit", 2, 0),
                      makeToyRow("n", "lvl", 3, 1)};
    toy_toytab_manager::EventArrived(reinterpret_cast<char*>(rows), 3);
  });
  // With wait=3000 the call blocks until the producer pushes 50 ms later; only "hit" passes both
  // count GT 1 and level EQ 0.
  std::string events = c.ask("EVENTS " + h + " wait=3000");
  producer.join();
  EXPECT_EQ("ROW originnode=n\tname=hit\tcount=2\tlevel=0\nOK 1\n", events);
}

TEST_F(ConsoleTest, ActionsReachTheCallbackWithRowOrSubnodes) {
  setRows({makeToyRow("n", "first", 1, 0), makeToyRow("n", "second", 2, 0)});
  Client c(_port, _token);
  std::string opened = c.ask("OPEN TOYTAB sample=1 sit=S1");
  std::string h = opened.substr(3, opened.size() - 4);
  std::string sampled = c.ask("SAMPLE " + h);
  ASSERT_EQ("OK 2\n", sampled.substr(sampled.rfind("OK"))) << sampled;
  // Events clear the request's rows; the action still sees the sampled row.
  ToyRow ev = makeToyRow("n", "event", 5, 0);
  toy_toytab_manager::EventArrived(reinterpret_cast<char*>(&ev), 1);
  // row=1 counts from zero, so the second sampled row is used; the action still sees it after the
  // event.
  EXPECT_EQ("OK rc=0 status=0 msg=\"table=TOYTAB name=second user=sysadmin\"\n",
            c.ask("ACTION user=sysadmin handle=" + h + " row=1 Run thing now"));
  // With no handle the request's table is CLACTRMT and each node option shows up as a subnode.
  EXPECT_EQ("OK rc=3 status=1 msg=\"table=CLACTRMT node=src1:TOY node=src2:TOY\"\n",
            c.ask("ACTION node=src1:TOY node=src2:TOY FAIL please"));
  EXPECT_EQ("OK rc=501 status=0 msg=\"prefix callback\"\n", c.ask("ACTION YZ6RunScript x"));
  // The sample held two rows, so row 5 is refused before the callback runs.
  EXPECT_EQ("ERR row 5 is not in the last sample of " + h + "\n",
            c.ask("ACTION handle=" + h + " row=5 X"));
}

TEST_F(ConsoleTest, SubnodesAndMessages) {
  Client c(_port, _token);
  EXPECT_EQ(0, OGX_Subnode_Register("src1:TOY06", "%IBM.TOY", "TOY", "06.00.00"));
  EXPECT_EQ(0, OGX_SubnodeRegisterHost("src1:TOY06", "info", 0, "10.0.0.1"));
  EXPECT_EQ(0, OGX_Subnode_Register("src2:TOY06", "%IBM.TOY", "TOY", "06.00.00"));
  EXPECT_EQ(0, OGX_Subnode_SendRequest());
  EXPECT_EQ(0, OGX_Subnode_Deregister("src2:TOY06"));
  // A deregistered subnode stays listed, with its state shown.
  EXPECT_EQ("SUBNODE src1:TOY06 affinity=%IBM.TOY product=TOY version=06.00.00 state=registered\n"
            "SUBNODE src2:TOY06 affinity=%IBM.TOY product=TOY version=06.00.00 state=deregistered\n"
            "OK 2\n",
            c.ask("SUBNODES"));
  // Double quotes in a message text are escaped with a backslash in the listing.
  EXPECT_EQ(0, OGX_CreateMessage("2", "Info", "disk \"C\" full", 0));
  EXPECT_EQ(0, QYOGX_insert_log("QFACTION", "line one", "QF"));
  EXPECT_EQ("MSG severity=\"2\" category=\"Info\" text=\"disk \\\"C\\\" full\"\n"
            "MSG log=\"QFACTION\" component=\"QF\" text=\"line one\"\n"
            "OK 2\n",
            c.ask("messages"));
}

TEST_F(ConsoleTest, BadCommandsGetErrors) {
  Client c(_port, _token);
  const char* const bad[][2] = {
      {"", "ERR empty command"},
      {"FROB", "ERR unknown command FROB"},
      {"OPEN NOSUCH", "ERR unknown table NOSUCH"},
      {"OPEN TOYTAB sample=9", "ERR sample must be 0 to 4"},
      {"OPEN TOYTAB where=\"count EQ\"", "ERR where needs \"COL OP VALUE\""},
      {"OPEN TOYTAB where=\"count EQ abc\"", "ERR not an integer: abc"},
      {"OPEN TOYTAB colour=red", "ERR unknown option COLOUR"},
      {"OPEN TOYTAB sit=\"open", "ERR unterminated quote"},
      {"SAMPLE x", "ERR usage: SAMPLE <handle>"},
      {"EVENTS 5 wait=-1", "ERR wait must be 0 to 600000 milliseconds"},
      {"CLOSE 99999", "ERR unknown handle 99999"},
      {"ACTION", "ERR usage: ACTION [user=U] [handle=H] [row=N] [node=SUB] <command>"},
  };
  // Each bad line gets one ERR line and the connection stays open for the next; option names show
  // upper-cased in errors, as COLOUR.
  for (const auto& b : bad) EXPECT_EQ(std::string(b[1]) + "\n", c.ask(b[0])) << b[0];
  EXPECT_EQ("TABLE TOY TOYTAB 54 4\nOK 1\n", c.ask("TABLES"));  // still serving
}

TEST_F(ConsoleTest, ShutdownEndsTheLoopAndClosesRequests) {
  Client c(_port, _token);
  std::string opened = c.ask("OPEN TOYTAB");
  ASSERT_EQ(0u, opened.find("OK ")) << opened;
  // Shutdown through the console ends the loop with return code 0 and destroys the request left
  // open.
  EXPECT_EQ("OK\n", c.ask("SHUTDOWN"));
  _main.join();
  EXPECT_EQ(0, _rc);
  EXPECT_TRUE(toyManager()->IsShutdown());
  std::lock_guard<std::mutex> g(toyProbe().mu);
  EXPECT_EQ(toyProbe().constructed, toyProbe().destroyed);
  EXPECT_FALSE(toyProbe().lockHeldDuringCall);
}

TEST_F(ConsoleTest, ShutdownFromOneConnectionClosesTheOthers) {
  Client idle(_port, _token), c(_port, _token);
  ASSERT_TRUE(idle.connected());
  EXPECT_EQ("OK 0\n", idle.ask("SUBNODES"));
  EXPECT_EQ("OK\n", c.ask("shutdown"));
  _main.join();
  // The console closed every connection at shutdown, and its listener too, so a new client cannot
  // connect.
  EXPECT_EQ("(no answer)", idle.ask("SUBNODES"));
  Client late(_port);
  EXPECT_FALSE(late.connected());
}

TEST_F(ConsoleTest, TokenFileIsPrivateFreshAndGoneAfterStop) {
  struct stat st{};
  ASSERT_EQ(0, lstat(_tokenFile.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Owner read and write only, and 64 lowercase hex characters.
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  EXPECT_EQ(64u, _token.size());  // 256 bits in hex
  EXPECT_EQ(std::string::npos, _token.find_first_not_of("0123456789abcdef")) << _token;
  {
    // Locked while the console runs: how the next start tells it from a stale file.
    int fd = open(_tokenFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(0, flock(fd, LOCK_EX | LOCK_NB));
    EXPECT_EQ(EWOULDBLOCK, errno);
    close(fd);
  }
  OGX_Shutdown(1);
  _main.join();
  // The token file is removed when the loop stops.
  EXPECT_NE(0, lstat(_tokenFile.c_str(), &st));
  // The next run writes another token.
  _main = std::thread([this] { _rc = ygwmain(0, nullptr); });
  ASSERT_TRUE(YGW_WaitRunning(5000));
  std::string next = readFile(_tokenFile);
  // 64 hex characters plus the line end.
  EXPECT_EQ(65u, next.size());
  EXPECT_NE(_token + "\n", next);
}

TEST_F(ConsoleTest, FirstLineWithoutTheTokenIsRefusedAndRunsNothing) {
  // Changes only the last character, so the wrong token differs from the real one in exactly one
  // place.
  const std::string wrong = _token.substr(0, 63) + (_token[63] == '0' ? "1" : "0");
  const std::string firstLines[] = {
      "ACTION Run thing now",  // no AUTH at all
      "",
      "AUTH",
      "AUTH " + wrong,
      "AUTH " + _token.substr(0, 32),
      "AUTH " + _token + "0",
      "AUTH \"" + _token + "\"",
      "AUTHX " + _token,
      "TABLES " + _token,
  };
  for (const std::string& first : firstLines) {
    Client c(_port);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ("ERR not authorised\n", c.ask(first)) << first;
    // Closed: a command after it gets no answer and is not run.
    EXPECT_EQ("(no answer)", c.ask("ACTION Run thing now")) << first;
  }
  EXPECT_EQ(0, actionCalls.load());
  // Several lines at once: the ones after a refused AUTH are not run.
  Client c(_port);
  // The AUTH line and the ACTION go in one send; the refusal closes the connection before the
  // second line runs.
  EXPECT_EQ("ERR not authorised\n", c.ask("AUTH " + wrong + "\nACTION Run thing now"));
  EXPECT_EQ(0, actionCalls.load());
  // The keyword is case-insensitive like every other, blanks around the
  // token do not count.
  Client lower(_port);
  // A doubled blank before the token and a trailing blank and carriage return are accepted.
  EXPECT_EQ("OK\n", lower.ask("auth  " + _token + " \r"));
  EXPECT_EQ("OK rc=0 status=0 msg=\"table=CLACTRMT\"\n", lower.ask("ACTION Run thing now"));
  EXPECT_EQ(1, actionCalls.load());
}

TEST_F(ConsoleTest, CommandsSentWithTheAuthLineAreRunAfterIt) {
  Client c(_port);
  ASSERT_TRUE(c.connected());
  // ask returns at the AUTH line's OK; the ACTION's reply stays pending and is what the next ask
  // returns.
  EXPECT_EQ("OK\n", c.ask("AUTH " + _token + "\nACTION Run thing now"));
  // The action's answer comes first, then the one to the next line.
  EXPECT_EQ("OK rc=0 status=0 msg=\"table=CLACTRMT\"\n", c.ask("SUBNODES"));
  EXPECT_EQ(1, actionCalls.load());
}

TEST_F(ConsoleTest, OverlongFirstLineIsRefused) {
  Client c(_port);
  // A 70000-byte first line is refused, and the console still serves the next client.
  EXPECT_EQ("ERR not authorised\n", c.ask(std::string(70000, 'A')));
  Client ok(_port, _token);
  EXPECT_TRUE(ok.authorised());
}

// Runs the main loop with its console on `path` until `whileUp` returns;
// the console's port, 0 when it did not come up.
int runConsoleOn(const std::string& path, const std::function<void(int port)>& whileUp = nullptr) {
  // Resets state and sets a free port and the given token path before starting the loop.
  YGW_TestReset();
  YGW_SetConsolePort(0);
  YGW_SetConsoleTokenFile(path);
  int rc = -1;
  std::thread loop([&] { rc = ygwmain(0, nullptr); });
  int port = 0;
  // When the loop does not come up, whileUp is skipped and 0 is returned.
  if (YGW_WaitRunning(5000)) {
    port = YGW_ConsolePort();
    if (whileUp) whileUp(port);
  } else {
    ADD_FAILURE() << "the main loop did not come up";
  }
  // The loop is told to shut down before the join in either case.
  OGX_Shutdown(1);
  loop.join();
  EXPECT_EQ(0, rc);
  YGW_TestReset();
  return port;
}

// What is at the token file's path before the console starts and is not a
// file left by a killed agent stays as it was, and there is no console.
TEST(ConsoleToken, AnythingButAStaleFileAtThePathKeepsTheConsoleShut) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string target = folder.path() + "/target";
  const std::string path = folder.path() + "/console.token";
  // All 'a' is valid lowercase hex, so the planted files look like tokens by content.
  const std::string token(64, 'a');
  // Shared with the locking case so the loop can release the lock after each run.
  int lockFd = -1;
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"link to a file", [&] {
         std::ofstream(target) << "precious\n";
         ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
       }},
      {"link to a token file", [&] {
         std::ofstream(target) << token << "\n";
         ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
       }},
      {"dangling link", [&] { ASSERT_EQ(0, symlink(target.c_str(), path.c_str())); }},
      {"token file locked by a running agent", [&] {
         std::ofstream(path) << token << "\n";
         lockFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(0, flock(lockFd, LOCK_EX | LOCK_NB));
       }},
      {"token file with a second link", [&] {
         std::ofstream(target) << token << "\n";
         ASSERT_EQ(0, link(target.c_str(), path.c_str()));
       }},
      {"file holding more than a token", [&] { std::ofstream(path) << token << "\nprecious\n"; }},
      {"file holding other text", [&] { std::ofstream(path) << "precious\n"; }},
      {"FIFO", [&] { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }},
      {"folder", [&] { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); }},
      {"token file of another user", [&] {
         std::ofstream(path) << token << "\n";
         // Changing the owner needs root; otherwise the case is skipped in the loop below.
         if (geteuid() == 0) {
           ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "token file of another user" && geteuid() != 0) continue;
    // Clears what the previous case left; unlink fails on a folder and rmdir on anything else, and
    // both errors are ignored.
    unlink(path.c_str());
    rmdir(path.c_str());
    unlink(target.c_str());
    c.plant();
    struct stat before{};
    ASSERT_EQ(0, lstat(path.c_str(), &before));
    const std::string targetBefore = readFile(target);
    // Only regular files are read, since opening a FIFO for reading would block.
    const std::string pathBefore = S_ISREG(before.st_mode) ? readFile(path) : "";
    // Port 0 from runConsoleOn means the console stayed shut while the loop still ran and stopped
    // with 0.
    EXPECT_EQ(0, runConsoleOn(path));
    struct stat after{};
    ASSERT_EQ(0, lstat(path.c_str(), &after));  // not removed at the stop either
    // Same inode, mode, owner and contents show that nothing at the path or its link target was
    // replaced, followed or rewritten.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(targetBefore, readFile(target));
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(pathBefore, readFile(path));
    }
    // Releasing the lock after each run keeps it from affecting the next case.
    if (lockFd >= 0) close(lockFd);
    lockFd = -1;
  }
}

// A file left by an agent killed at any point of its start or run: the
// next start replaces it with a fresh token and serves the console.
TEST(ConsoleToken, FileLeftByAKilledAgentIsReplaced) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.path() + "/console.token";
  const std::string old = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // A full token with and without its line end, a partial one and an empty file.
  for (const std::string& left : {old + "\n", old, old.substr(0, 20), std::string()}) {
    SCOPED_TRACE("left: <" + left + ">");
    {
      std::ofstream(path) << left;
    }
    // Mode 0600 matches the mode of a file the console writes itself.
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    std::string token;
    const int port = runConsoleOn(path, [&](int up) {
      if (up == 0) return;
      struct stat st{};
      ASSERT_EQ(0, lstat(path.c_str(), &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(0600u, st.st_mode & 0777u);
      token = readFile(path);
      ASSERT_EQ(65u, token.size());
      token.pop_back();
      EXPECT_NE(old, token);
      // The old token no longer authorises; the fresh one does.
      Client stale(up, old);
      EXPECT_FALSE(stale.authorised());
      Client fresh(up, token);
      EXPECT_TRUE(fresh.authorised());
      EXPECT_EQ("OK 0\n", fresh.ask("TABLES"));  // served: no tables without a loader
    });
    EXPECT_GT(port, 0);
    struct stat st{};
    EXPECT_NE(0, lstat(path.c_str(), &st));  // gone after the stop
  }
}

// Two consoles given one token path at once: the second stays shut and
// leaves the first one's file as it is, even at its own stop.
TEST(ConsoleToken, SecondConsoleOnTheSamePathStaysShut) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.path() + "/console.token";
  ygw::Console first([] {});
  ASSERT_TRUE(first.start(0, path));
  struct stat before{};
  ASSERT_EQ(0, lstat(path.c_str(), &before));
  std::string token = readFile(path);
  ASSERT_EQ(65u, token.size());
  token.pop_back();
  {
    ygw::Console second([] {});
    // The second start fails while the first holds the path, and its port stays 0.
    EXPECT_FALSE(second.start(0, path));
    EXPECT_EQ(0, second.port());
  }
  struct stat after{};
  ASSERT_EQ(0, lstat(path.c_str(), &after));
  // After the second console is destroyed, the first one's file is unchanged.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(token + "\n", readFile(path));
  Client c(first.port(), token);
  EXPECT_TRUE(c.authorised());
  first.stop();
  // Stopping the first console removes its file.
  EXPECT_NE(0, lstat(path.c_str(), &after));
}

// Consoles starting on one path at the same instant, a stale file there or
// none: exactly one comes up, and the file there is its own.
TEST(ConsoleToken, SimultaneousStartsOnOnePathLeaveOneConsole) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.path() + "/console.token";
  constexpr int kConsoles = 6;
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Odd rounds plant a stale token, so the race also covers replacing one.
    if (round % 2) std::ofstream(path) << std::string(64, 'b') << "\n";
    std::vector<std::unique_ptr<ygw::Console>> consoles;
    for (int i = 0; i < kConsoles; i++) consoles.emplace_back(new ygw::Console([] {}));
    std::atomic<int> ready{0};
    bool up[kConsoles] = {};
    std::vector<std::thread> starters;
    for (int i = 0; i < kConsoles; i++)
      starters.emplace_back([&, i] {
        ready++;
        while (ready.load() < kConsoles) std::this_thread::yield();
        up[i] = consoles[i]->start(0, path);
      });
    for (auto& t : starters) t.join();
    int winner = -1, count = 0;
    for (int i = 0; i < kConsoles; i++)
      if (up[i]) winner = i, count++;
    ASSERT_EQ(1, count);
    std::string token = readFile(path);
    ASSERT_EQ(65u, token.size());
    token.pop_back();
    Client c(consoles[winner]->port(), token);
    EXPECT_TRUE(c.authorised());
    // Destroying the consoles stops the winner, which removes the file.
    consoles.clear();
    struct stat st{};
    EXPECT_NE(0, lstat(path.c_str(), &st));
  }
}

TEST(MainLoop, ShutdownBeforeTheLoopIsRemembered) {
  YGW_TestReset();
  std::atomic<int> calls{0};
  // The lambda captures nothing, so it reaches the counter through a static pointer.
  static std::atomic<int>* seen;
  seen = &calls;
  OGX_RegisterAgentLoader([] {
    (*seen)++;
    return 0;
  });
  YGW_SetConsolePort(-1);
  // A shutdown requested before the loop starts makes ygwmain return 0 at once without calling the
  // loader.
  EXPECT_EQ(0, OGX_Shutdown(1));
  EXPECT_EQ(0, ygwmain(0, nullptr));  // returns at once
  EXPECT_EQ(0, calls.load());
  YGW_TestReset();
}

TEST(Identity, SettersAndOriginNode) {
  YGW_TestReset();
  char version[9];
  // "06.10.00" needs 9 bytes with its terminator, so a buffer size of 8 fails with 1.
  EXPECT_EQ(1, OGX_SetVersionUsingProduct("QZ", version, 8));
  EXPECT_EQ(0, OGX_SetVersionUsingProduct("QZ", version, 9));
  EXPECT_STREQ("06.10.00", version);
  EXPECT_EQ(1, OGX_SetVersionUsingProduct("", version, 9));
  OGX_SetHostname("myhost");
  OGX_SetNodeType("QZ");
  EXPECT_STREQ("myhost:QZ", OGX_GetOriginnode());
  OGX_SetSubsystemId("inst");
  EXPECT_STREQ("inst", OGX_GetSubsystemId());
  // With a subsystem id the origin node becomes subsystem:host:type.
  EXPECT_STREQ("inst:myhost:QZ", OGX_GetOriginnode());
  OGX_SetSubsystemId(std::string(40, 'x').c_str());
  // A 40-character subsystem id gives an origin node cut to 32 characters.
  EXPECT_EQ(32u, strlen(OGX_GetOriginnode()));
  EXPECT_STREQ("myhost", OGX_GetHostname());
  char host[256];
  EXPECT_EQ(0, DetermineLocalHost(host, sizeof host));
  EXPECT_GT(strlen(host), 0u);
  // A one-byte buffer cannot hold a host name, so the call fails.
  EXPECT_EQ(1, DetermineLocalHost(host, 1));
  YGW_TestReset();
}

TEST(Subnodes, ReturnCodes) {
  YGW_TestReset();
  // An empty name and a 33-character name both get 7.
  EXPECT_EQ(7, OGX_Subnode_Register("", "a", "p", "v"));
  EXPECT_EQ(7, OGX_Subnode_Register(std::string(33, 'n').c_str(), "a", "p", "v"));
  EXPECT_EQ(1, OGX_SubnodeRegisterHost("unknown", nullptr, 0, "addr"));
  EXPECT_EQ(7, OGX_Subnode_Deregister("unknown"));
  EXPECT_EQ(7, OGX_Subnode_Delete("unknown"));
  EXPECT_EQ(0, OGX_Subnode_Register("s1", "a", "p", "v"));
  // Delete succeeds for a registered subnode and removes it from the list entirely.
  EXPECT_EQ(0, OGX_Subnode_Delete("s1"));
  EXPECT_TRUE(YGW_Subnodes().empty());
  YGW_TestReset();
}

}  // namespace
