// ywe1: sample and test driver of the HTTP entity library. Without
// arguments it serves the "test" service (a page about each request and its
// session, or the request's body echoed back); with arguments it fetches
// URLs and prints the response headers and bodies.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "qkv1.h"
#include "ywe1.h"
#include "ywe1_client.h"
#include "ywe1_service.h"

namespace {

constexpr int kSessionIdleSeconds = 120;
constexpr uint32_t kFetchPiece = 1024;
constexpr size_t kLineMax = 1022;

// The prefix, the library's text for the status when it has one, a line end;
// all on standard error.
void reportStatus(uint32_t status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reportStatus(uint32_t status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  YWE1_StatusDesc desc;
  if (YWE1_QueryStatus(sizeof desc, &desc, status) == 0 && desc.text != nullptr)
    fprintf(stderr, "%.*s", static_cast<int>(desc.length), desc.text);
  fprintf(stderr, "\n");
}

void showImplementation() {
  YWE1_Implementation info;
  if (YWE1_QueryImplementation(sizeof info, &info) != 0) return;
  fprintf(stderr,
          "Implementation Info:\n\t%16s: %s\n\t%16s: %s\n\t%16s: %u\n\t%16s: %u\n\t%16s: %u\n"
          "\t%16s: %u\n\n",
          "Driver Info", info.driver, "Update Info", info.update, "Major Revision", info.major,
          "Minor Revision", info.minor, "HTTP Endpoint", info.httpEndpoint, "HTTPS Endpoint",
          info.httpsEndpoint);
}

// Serves until SIGTERM or SIGINT: the signals are blocked in every thread
// (the library's threads inherit the mask) and taken by one thread that
// deletes the server, which drops its sessions and ends YWE1_Listen.
void serve() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  void* server = nullptr;
  if (YWE1_New(&server, "ywe1", default_service, nullptr, kSessionIdleSeconds, drop_session) != 0)
    return;
  (void)YWE1_Register(server, "test", default_service, nullptr);
  (void)YWE1_Publish(server, "test", 0, "YWE1 service test facility", 0);
  std::thread stopper([&stops, server] {
    int signal = 0;
    sigwait(&stops, &signal);
    (void)YWE1_Delete(server);
  });
  // Returns once the server is deleted; a failed listen stops as a signal would.
  if (YWE1_Listen(server, 0) != 0) kill(getpid(), SIGTERM);
  stopper.join();
}

// ---- client ----

void fetch(YWE1_Client* client, const char* url, size_t urlLength, int method, bool printBody) {
  int urlShown = static_cast<int>(urlLength);
  printf("%.*s ...\n", urlShown, url);
  fflush(stdout);
  YWE1_Activity* activity = nullptr;
  int rc = YWE1_NewActivity(client, &activity, url, static_cast<uint32_t>(urlLength), method, 0, 0);
  if (rc != 0) {
    reportStatus(static_cast<uint32_t>(rc), "'%.*s': ", urlShown, url);
    return;
  }
  const YWE1_Header* header = nullptr;
  rc = YWE1_RequestActivity(activity, &header);
  if (rc != 0) {
    reportStatus(static_cast<uint32_t>(rc), "YWE1_RequestActivity: ");
  } else {
    while (header != nullptr) {
      YWE1_HeaderDesc desc;
      if (YWE1_QueryHeader(sizeof desc, &desc, header) != 0) break;
      printf("\t%.*s: %.*s\n", static_cast<int>(desc.nameLength), desc.name,
             static_cast<int>(desc.valueLength), desc.value);
      header = desc.next;
    }
    uint32_t type = 0;
    uint32_t length = 0;
    rc = YWE1_OpenEntity(activity, &type, &length);
    if (rc != 0) {
      reportStatus(static_cast<uint32_t>(rc), "YWE1_OpenEntity: ");
    } else {
      printf("\tInbound entity length/type: %lu/0x%08lX\n", static_cast<unsigned long>(length),
             static_cast<unsigned long>(type));
      char piece[kFetchPiece];
      for (;;) {
        uint32_t n = sizeof piece;
        rc = YWE1_Get(activity, piece, &n);
        if (rc != 0) break;
        if (printBody) fwrite(piece, 1, n, stdout);
      }
      if (static_cast<uint32_t>(rc) != YWE1_END_OF_ENTITY)
        reportStatus(static_cast<uint32_t>(rc), "YWE1_Get: ");
    }
  }
  fflush(stdout);
  (void)YWE1_DeleteActivity(activity);
}

bool isVerb(const char* word, size_t length, const char* verb) {
  return strlen(verb) == length && QKV1_Match(word, verb, length) == 0;
}

// Every "get" or "head" line of the file; other lines are ignored, and so
// is a line longer than kLineMax characters.
void fetchFile(YWE1_Client* client, const char* name) {
  FILE* f = fopen(name, "r");
  if (f == nullptr) return;
  char line[kLineMax + 2];
  while (fgets(line, sizeof line, f) != nullptr) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') {
      line[--n] = '\0';
    } else if (!feof(f)) {
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
    size_t verbLength = strcspn(line, " \t");
    const char* url = line + verbLength;
    url += strspn(url, " \t");
    size_t urlLength = strcspn(url, " \t");
    if (urlLength == 0) continue;
    if (isVerb(line, verbLength, "get"))
      fetch(client, url, urlLength, YWE1_METHOD_GET, false);
    else if (isVerb(line, verbLength, "head"))
      fetch(client, url, urlLength, YWE1_METHOD_HEAD, false);
  }
  fclose(f);
}

void runClient(int argc, char** argv) {
  YWE1_Client* client = nullptr;
  int rc = YWE1_NewClient(&client, YWE1_CLIENT_HTTP, 0, 0);
  if (rc != 0) {
    reportStatus(static_cast<uint32_t>(rc), "YWE1_NewClient: ");
    return;
  }
  YWE1_ProxyOptions options;
  if (YWE1_ClientOptions(nullptr, YWE1_OPTION_PROXY, nullptr, &options) == 0)
    (void)YWE1_ClientOptions(client, YWE1_OPTION_PROXY, &options, nullptr);
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (strcmp(arg, "-p") == 0 && hasValue) {
      const char* proxy = argv[++i];
      size_t length = strlen(proxy);
      if (length > YWE1_PROXY_MAX) {
        fprintf(stderr, "proxy string too long: %s\n", proxy);
        continue;
      }
      memset(&options, 0, sizeof options);
      options.length = static_cast<uint32_t>(length);
      memcpy(options.proxy, proxy, length);
      (void)YWE1_ClientOptions(client, YWE1_OPTION_PROXY, &options, nullptr);
    } else if (strcmp(arg, "-i") == 0 && hasValue) {
      fetchFile(client, argv[++i]);
    } else {
      fetch(client, arg, strlen(arg), YWE1_METHOD_GET, true);
    }
  }
  (void)YWE1_DeleteClient(client);
}

bool isHelpWord(const char* arg) {
  return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "-?") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  QKV1_Main(&argc, &argv, "ywe1");
  // A help word is never a URL: the forms are shown and nothing is served
  // or fetched.
  if (argc >= 2 && isHelpWord(argv[1])) {
    printf("usage: ywe1                        serve \"test\" at YWE_HTTP_ADDRESS:YWE_HTTP_PORT\n"
           "       ywe1 [-p PROXY] [-i FILE] URL ...\n"
           "                                   fetch each URL (GET, body to standard output);\n"
           "                                   -p sets the proxy for the fetches after it,\n"
           "                                   -i fetches the get and head lines of FILE\n");
    return 0;
  }
  showImplementation();
  if (argc < 2)
    serve();
  else
    runClient(argc - 1, argv + 1);
  return 0;
}
