// Throughput and latency of the web service hosted by yszhost against a
// minimal server on the same HTTP library, and the service's memory.
//
//   websvc_bench [SECONDS_PER_RUN [REQUESTS_FOR_MEMORY]]   (defaults 3, 100000)
//
// yszhost (beside this program) serves one hub over an SQLite hub of one
// row; each client thread keeps one connection and posts a QY_Get of that
// row, waiting for each answer before the next post. The baseline answers
// the same posts with a fixed 500-byte XML body.
#include <microhttpd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RawHttp.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kQuery[] =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><QY_Get><table>DEMO.APPLDATA</table><userid>w</userid><password>wpass</password></QY_Get>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

struct Result {
  double rate = 0;
  double p50 = 0, p99 = 0;  // microseconds
  long failures = 0;
};

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// Answered posts of one or more runs.
struct Sample {
  std::vector<double> latencies;  // microseconds
  double seconds = 0;
  long failures = 0;
};

// `clients` threads post for `seconds`; adds the latency of every answered
// post to `into`.
void run(int port, int clients, double seconds, Sample* into) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      rawhttp::Connection c(port);
      std::string request = rawhttp::post("/s1/", kQuery);
      while (Clock::now() < end) {
        Clock::time_point begun = Clock::now();
        if (!c.send(request)) {
          ++failures;
          return;
        }
        rawhttp::Reply reply = c.read(10000);
        if (reply.status != 200) {
          ++failures;
          return;
        }
        latencies[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& l : latencies) into->latencies.insert(into->latencies.end(), l.begin(), l.end());
  into->seconds += seconds;
  into->failures += failures;
}

Result summary(Sample s) {
  std::sort(s.latencies.begin(), s.latencies.end());
  Result r;
  r.failures = s.failures;
  r.rate = s.seconds > 0 ? static_cast<double>(s.latencies.size()) / s.seconds : 0;
  if (!s.latencies.empty()) {
    r.p50 = s.latencies[s.latencies.size() / 2];
    r.p99 = s.latencies[std::min(s.latencies.size() - 1, s.latencies.size() * 99 / 100)];
  }
  return r;
}

// The baseline and the service take turns in short slices, so that a
// change of the machine's speed during the run (other load, a virtual
// machine's neighbours) weighs on both alike and not on their ratio.
void compare(int basePort, int port, int clients, double seconds, Result* base, Result* service) {
  const int slices = 6;
  Sample b, s;
  for (int i = 0; i < slices; ++i) {
    run(basePort, clients, seconds / slices, &b);
    run(port, clients, seconds / slices, &s);
  }
  *base = summary(b);
  *service = summary(s);
}

// Posts `count` requests on one connection.
long drive(int port, long count) {
  rawhttp::Connection c(port);
  std::string request = rawhttp::post("/s1/", kQuery);
  long done = 0;
  while (done < count && c.send(request) && c.read(10000).status == 200) ++done;
  return done;
}

long statusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, strlen(field), field) == 0) return atol(line.c_str() + strlen(field) + 1);
  return -1;
}

// CPU time (user + system) the process used so far, in microseconds.
double cpuMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.rfind(')');
  if (at == std::string::npos) return -1;
  // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
  std::istringstream fields(text.substr(at + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += atof(field.c_str());
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The minimal server: a fixed 500-byte XML body for every request.
std::string g_body;

MHD_Result answer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                  size_t* uploadSize, void** context) {
  if (*context == nullptr) {
    *context = connection;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    *uploadSize = 0;
    return MHD_YES;
  }
  MHD_Response* response =
      MHD_create_response_from_buffer(g_body.size(), const_cast<char*>(g_body.data()), MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/xml; charset=utf-8");
  MHD_Result rc = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return rc;
}

std::string programDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  path[n > 0 ? n : 0] = '\0';
  std::string p = path;
  return p.substr(0, p.rfind('/'));
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

bool listening(int port) {
  rawhttp::Connection c(port);
  return c.ok();
}

void print(const char* name, int clients, const Result& r, const Result& base) {
  printf("%-9s %2d client(s): %9.0f req/s  p50 %8.0f us  p99 %8.0f us  ratio to baseline %.2f%s\n", name, clients,
         r.rate, r.p50, r.p99, base.rate > 0 ? r.rate / base.rate : 0.0,
         r.failures != 0 ? "  (failures!)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  long memoryRequests = argc > 2 ? atol(argv[2]) : 100000;
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/websvc-bench-XXXXXX";
  std::string folder = mkdtemp(pattern);
  std::string html = folder + "/HTML", attr = folder + "/attrlib", db = folder + "/hub.db";
  if (system(("mkdir -p " + html + " " + attr).c_str()) != 0) return 1;
  writeFile(html + "/yszxhubs.xml",
            "<ENTERPRISE>\n<HUB>\n<ZHX_Name>HUB1</ZHX_Name>\n<Service_Name>s1</Service_Name>\n<Alias>h1</Alias>\n"
            "</HUB>\n</ENTERPRISE>\n");
  writeFile(attr + "/DEMOATR",
            "entr ATTR\nname Group.First_Name\nappl DEMO\ntabl APPLDATA\ncolu FIRST\ntype 2\nslng 32\n//\n"
            "entr ATTR\nname Group.Count\ncolu COUNT\ntype 4\nscal 2\n");
  writeFile(folder + "/hub.json",
            "{\"hubs\": [{\"name\": \"HUB1\", \"node\": \"hub1_node\", \"address\": \"ip:127.0.0.1[1918]\"}],"
            " \"users\": [{\"name\": \"w\", \"password\": \"wpass\"}],"
            " \"tables\": [{\"name\": \"DEMO.APPLDATA\", \"columns\": [\"FIRST CHAR(32)\", \"COUNT INTEGER\"],"
            " \"rows\": [[\"Alice\", 12345]]},"
            // The hub's node list, so that the hub cache holds its nodes.
            " {\"name\": \"Q9SRV.TNODELST\", \"columns\": [\"NODE CHAR(32)\", \"NODETYPE CHAR(1)\","
            " \"NODELIST CHAR(32)\"], \"rows\": [[\"hub1_node\", \"M\", \"*ALL\"],"
            " [\"hub1_node\", \"M\", \"*ALL_ZHX\"], [\"hub1_node\", \"M\", \"*HUB\"]]}]}");
  std::string writer = std::string(WEBSVC_SOURCE) + "/tools/yhbfixture.py";
  if (system(("python3 " + writer + " " + folder + "/hub.json " + db).c_str()) != 0) {
    fprintf(stderr, "websvc_bench: the fixture writer failed\n");
    return 1;
  }

  int port = freePort();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    setenv("YSZ_DIRECTORY", html.c_str(), 1);
    setenv("QY_ATTRLIB", attr.c_str(), 1);
    setenv("YHB_DATABASE", db.c_str(), 1);
    setenv("YWE_HTTP_PORT", std::to_string(port).c_str(), 1);
    setenv("QTR1_TRACE_FILE", (folder + "/trace.txt").c_str(), 1);
    std::string program = programDir() + "/yszhost";
    execl(program.c_str(), "yszhost", "test", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  int basePort = freePort();
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATA>", tail = "</DATA>";
  g_body = head + std::string(500 - head.size() - tail.size(), 'x') + tail;
  MHD_Daemon* baseline =
      MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL,
                       static_cast<uint16_t>(basePort), nullptr, nullptr, &answer, nullptr, MHD_OPTION_END);
  if (baseline == nullptr || !listening(port)) {
    fprintf(stderr, "websvc_bench: a server did not start\n");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 1;
  }

  (void)drive(port, 200);  // warm: catalog, hub path, first allocations
  printf("websvc_bench: %.1f s per run, QY_Get of one row\n", seconds);
  Result base1, svc1, base16, svc16;
  compare(basePort, port, 1, seconds, &base1, &svc1);
  compare(basePort, port, 16, seconds, &base16, &svc16);
  print("baseline", 1, base1, base1);
  print("service", 1, svc1, base1);
  print("baseline", 16, base16, base16);
  print("service", 16, svc16, base16);
  printf("service 16 clients / 1 client: %.2f\n", svc1.rate > 0 ? svc16.rate / svc1.rate : 0.0);

  long before = statusKb(pid, "VmRSS:");
  double cpuBefore = cpuMicros(pid);
  long done = drive(port, memoryRequests);
  double cpuAfter = cpuMicros(pid);
  long after = statusKb(pid, "VmRSS:");
  // The kernel updates the high-water mark lazily: never below a reading.
  long peak = std::max({statusKb(pid, "VmHWM:"), before, after});
  printf("service resident memory: %ld kB before, %ld kB after %ld requests, peak %ld kB\n", before, after, done,
         peak);
  // The service's own CPU time per request is less disturbed by other load
  // on the machine than the rates are.
  if (done > 0 && cpuBefore >= 0 && cpuAfter >= 0)
    printf("service CPU time per request (1 client): %.0f us\n", (cpuAfter - cpuBefore) / static_cast<double>(done));

  MHD_stop_daemon(baseline);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  (void)system(("rm -rf " + folder).c_str());
  bool ok = svc1.failures == 0 && svc16.failures == 0 && done == memoryRequests;
  printf("yszhost exit %d; goals: 1 client >= 0.3 of baseline: %s; 16 clients >= 1 client: %s\n",
         WIFEXITED(status) ? WEXITSTATUS(status) : -1,
         svc1.rate > 0 && svc1.rate >= 0.3 * base1.rate ? "met" : "NOT met",
         svc16.rate > 0 && svc16.rate >= svc1.rate ? "met" : "NOT met");
  return ok ? 0 : 1;
}
