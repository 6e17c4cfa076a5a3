// yeq1: sample and test driver of the transport-endpoint library. Without
// arguments it prints what the library reports; with a command word it runs
// an echo server, an echo client, a resolver, the gateway configuration
// loader or an abnormal end.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qkv1.h"
#include "qtr1.h"
#include "yeq1.h"

QTR1_UNIT("yeq1", "01.00");

namespace {

// sizeof counts the terminating NUL, so these 32 characters give 33 bytes per ping, and the
// client's receive buffer has the same size.
const char kEchoMessage[] = "This is a YEQ1 echo test message";
constexpr uint32_t kServerBuffer = 8192;
constexpr uint32_t kListenMs = 1000;
// How long each ping waits for its echo before that ping is given up and the next is sent.
constexpr uint32_t kWaitMs = 10000;
constexpr int kPings = 5;

// SIGTERM and SIGINT end the echo server's listening loop at its next turn
// (1000 ms at most), so that the server is deleted and the program ends
// with 0.
volatile sig_atomic_t g_stop = 0;
void askStop(int) { g_stop = 1; }
// sa is zero-initialized, so sa_flags is 0 and only the handler and an empty mask are set; other
// signals keep their default action.
void catchStops() {
  struct sigaction sa {};
  sa.sa_handler = askStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// Each query is given the size of its structure, and a failing query only leaves its block out.
// count goes in as the list's capacity and comes back as the number of interfaces filled in.
void showLibrary() {
  YEQ1_Implementation impl;
  if (YEQ1_QueryImplementation(sizeof impl, &impl) == YEQ1_OK)
    printf("Implementation Info:\n\t%16s: %s\n\t%16s: %s\n\t%16s: %u\n\t%16s: %u\n\n",
           "Driver Info", impl.driver, "Update Info", impl.update, "Major Revision", impl.major,
           "Minor Revision", impl.minor);
  YEQ1_Network net;
  if (YEQ1_QueryNetwork(sizeof net, &net) == YEQ1_OK)
    printf("Network Info:\n\t%16s: %u\n\t%16s: %u\n\t%16s: %u\n\t%16s: %u\n\t%16s: %u\n\n",
           "Families", net.families, "Transports", net.transports, "Interfaces", net.interfaces,
           "Protocols", net.protocols, "Address Size", net.addressSize);
  uint16_t list[YEQ1_MAX_INTERFACES];
  uint32_t count = YEQ1_MAX_INTERFACES;
  // On failure no interface lines are printed at all.
  if (YEQ1_EnumInterfaces(&count, list) != YEQ1_OK) count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The default text stays when the protocol-sequence query fails.
    char text[255] = "<unknown>";
    YEQ1_Protseq ps;
    if (YEQ1_QueryProtseq(list[i], &ps) == YEQ1_OK) {
      uint32_t length = sizeof text;
      uint32_t port = 0;
      // A failed conversion may have written into text, so the default is copied back. The length
      // and port results are not used here.
      if (YEQ1_AddressToString(ps.address, ps.addressLength, text, &length, &port) != YEQ1_OK)
        strcpy(text, "<unknown>");
    }
    printf("Interface %04x: %s\n", list[i], text);
  }
}

// Arguments are ignored, and every path returns 0.
int echoServer(int, char**) {
  QTR1_FUNCTION("EchoServer");
  uint16_t list[YEQ1_MAX_INTERFACES];
  uint32_t count = YEQ1_MAX_INTERFACES;
  YEQ1_Server server = nullptr;
  // When enumeration or creation fails there is no server to delete, so the function returns at
  // once.
  if (YEQ1_EnumInterfaces(&count, list) != YEQ1_OK ||
      YEQ1_ServerNew(&server, kServerBuffer, 0, 0, 0) != YEQ1_OK)
    QTR1_RETURN(0);
  uint32_t bound = 0;
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char address[YEQ1_ADDRESS_MAX];
    uint32_t length = sizeof address;
    // length goes in as the buffer's size and comes back as the bound address's length, which the
    // text conversion then uses.
    uint32_t rc = YEQ1_ServerBind(server, list[i], 0, 0, address, &length);
    if (rc != YEQ1_OK) {
      fprintf(stderr, "YEQ1_ServerBind(%u)\n", rc);
      // The first failed bind stops binding. Interfaces bound before it still serve; with none
      // bound, the listening loop is skipped and the server is deleted at once.
      break;
    }
    ++bound;
    char text[255];
    uint32_t textLength = sizeof text;
    uint32_t port = 0;
    if (YEQ1_AddressToString(address, length, text, &textLength, &port) != YEQ1_OK) {
      strcpy(text, "<unknown>");
      // textLength is recomputed because %.*s prints exactly that many characters.
      textLength = static_cast<uint32_t>(strlen(text));
    }
    fprintf(stderr, "Listening on %.*s[%lu]\n", static_cast<int>(textLength), text,
            static_cast<unsigned long>(port));
  }
  // Installed only after binding, so a signal during setup still has its default action.
  catchStops();
  while (bound > 0 && !g_stop) {
    uint32_t events = 0;
    const YEQ1_Event* event = nullptr;
    // Any status other than OK, not only a stop, leaves the loop and deletes the server.
    if (YEQ1_ServerListen(server, 0, &events, &event, kListenMs) != YEQ1_OK) break;
    if (qtr1_mask & QTR1_DATADUMP)
      QTR1_Dump(&qtr1_entry, "listen results", event, events * sizeof(YEQ1_Event));
    for (uint32_t i = 0; i < events; ++i) {
      printf("event %08X received\n", event[i].type);
      fflush(stdout);  // before the echo: a peer that got it may stop us at once
      if (event[i].type == YEQ1_EVENT_DATA) {
        // The echo goes back on the event's own endpoint with the received length. A failed send
        // is only traced, and the loop goes on.
        uint32_t rc = YEQ1_Send(event[i].endpoint, event[i].data, event[i].length);
        if (rc != YEQ1_OK) QTR1_TRACE_IF(QTR1_ERROR, "Error: echo not sent: 0x%08X", rc);
      }
    }
  }
  uint32_t rc = YEQ1_ServerDelete(server);
  QTR1_TRACE_IF(QTR1_FLOW, "Echo server deleted, status %u", rc);
  QTR1_RETURN(0);
}

// argv has already been shifted past the program and command words, so argv[0] is the host and
// argc < 1 means it is missing.
int echoClient(int argc, char** argv) {
  if (argc < 1) {
    fprintf(stderr, "Usage: yeq1 ping host[port]\n");
    return 0;
  }
  unsigned char address[YEQ1_ADDRESS_MAX];
  uint32_t length = sizeof address;
  // Parsed as YEQ1_KIND_ENDPOINT, where resolve uses YEQ1_KIND_NAME. length goes in as the
  // buffer's size and comes back as the address's length.
  uint32_t rc = YEQ1_StringToAddress(YEQ1_KIND_ENDPOINT, argv[0],
                                     static_cast<uint32_t>(strlen(argv[0])), 0, address, &length);
  if (rc != YEQ1_OK) {
    fprintf(stderr, "YEQ1_StringToAddress(%u): %s\n", rc, argv[0]);
    return 0;
  }
  YEQ1_Endpoint endpoint = nullptr;
  rc = YEQ1_Call(&endpoint, address, length, 0);
  if (rc != YEQ1_OK) {
    fprintf(stderr, "YEQ1_Call(%u)\n", rc);
    return 0;
  }
  uint32_t messageLength = sizeof kEchoMessage;
  // The pings are independent: a failed send, wait or receive is reported, and the loop moves on,
  // so all five are tried.
  for (int i = 0; i < kPings; ++i) {
    rc = YEQ1_Send(endpoint, kEchoMessage, messageLength);
    if (rc != YEQ1_OK) {
      fprintf(stderr, "YEQ1_Send(%08lX)\n", static_cast<unsigned long>(rc));
      continue;
    }
    rc = YEQ1_Wait(endpoint, YEQ1_EVENT_DATA, kWaitMs);
    if (rc != YEQ1_OK) {
      fprintf(stderr, "YEQ1_Wait(%u)\n", rc);
      continue;
    }
    char buffer[sizeof kEchoMessage];
    // received goes in as the capacity, 33 bytes, and comes back as the number of bytes read.
    uint32_t received = sizeof buffer;
    YEQ1_Endpoint from = nullptr;
    rc = YEQ1_Receive(endpoint, &from, buffer, &received);
    if (rc != YEQ1_OK) {
      fprintf(stderr, "YEQ1_Receive(%u)\n", rc);
      continue;
    }
    // The next ping sends as many bytes as this echo returned, so a short echo shortens every
    // later message.
    messageLength = received;
    // Only the received bytes are compared, so an echo that matches a leading part of the message
    // also counts as verified.
    if (memcmp(buffer, kEchoMessage, received) == 0) {
      printf("packet received\n");
      fflush(stdout);
    } else {
      fprintf(stderr, "Echo message not verified\n");
    }
  }
  // Reached after all five pings whatever their outcome; the close status is not checked.
  YEQ1_Close(endpoint);
  return 0;
}

int abend(int, char**) {
  // abort raises SIGABRT, so this never returns.
  abort();
}

// Each argument is parsed as a name, dumped as raw bytes, then shown as text and as a host name. A
// failed parse skips only that argument.
int resolve(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    QKV1_PrintFormat("'%s'", argv[i]);
    unsigned char address[YEQ1_ADDRESS_MAX];
    uint32_t length = sizeof address;
    uint32_t rc = YEQ1_StringToAddress(YEQ1_KIND_NAME, argv[i],
                                       static_cast<uint32_t>(strlen(argv[i])), 0, address, &length);
    if (rc != YEQ1_OK) {
      QKV1_PrintFormat(": YEQ1_StringToAddress(0x%08lX)\n", static_cast<unsigned long>(rc));
      continue;
    }
    QKV1_PrintFormat("\n\n");
    // Flushed so that text printed earlier is not left in the buffer behind the dump.
    fflush(stdout);
    QKV1_Dump(nullptr, address, length);
    char text[255];
    uint32_t textLength = sizeof text;
    uint32_t port = 0;
    QKV1_PrintFormat("\n%10s: ", "String");
    rc = YEQ1_AddressToString(address, length, text, &textLength, &port);
    if (rc == YEQ1_OK)
      QKV1_PrintFormat("'%.*s'", static_cast<int>(textLength), text);
    else
      QKV1_PrintFormat(" YEQ1_AddressToString(0x%08lX)\n", static_cast<unsigned long>(rc));
    // The port is shown only when the conversion set it to a nonzero value, since it was zeroed
    // before the call.
    if (port != 0) QKV1_PrintFormat(":%lu", static_cast<unsigned long>(port));

    // Both in/out values are reset because the string conversion changed them.
    textLength = sizeof text;
    port = 0;
    QKV1_PrintFormat("\n%10s: ", "Name");
    rc = YEQ1_AddressToName(address, length, text, &textLength, &port);
    if (rc == YEQ1_OK)
      QKV1_PrintFormat("'%.*s'", static_cast<int>(textLength), text);
    else
      QKV1_PrintFormat(" YEQ1_AddressToName(0x%08lX)", static_cast<unsigned long>(rc));
    if (port != 0) QKV1_PrintFormat(":%lu", static_cast<unsigned long>(port));
    QKV1_PrintFormat("\n\n\n");
  }
  return 0;
}

int loadConfigurations(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    uint32_t result = 0;
    (void)YEQBG_ConfigurationLoader(argv[i], 0, &result);
  }
  return 0;
}

struct Command {
  const char* name;
  int (*handler)(int argc, char** argv);
};

// A handler receives argc − 2 and argv + 2, the words after the command only.
const Command kCommands[] = {
    {"echo", echoServer},
    {"ping", echoClient},
    {"abend", abend},
    {"resolve", resolve},
    {"gwxml", loadConfigurations},
};

}  // namespace

int main(int argc, char** argv) {
  QKV1_Main(&argc, &argv, "yeq1");
  if (argc < 2) {
    showLibrary();
    return 0;
  }
  // No command word starts with "-": a help word shows the forms and runs
  // nothing.
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
      strcmp(argv[1], "-?") == 0) {
    printf("usage: yeq1                    what the library reports about itself and the network\n"
           "       yeq1 echo               an echo server on every interface\n"
           "       yeq1 ping HOST[PORT]    five echo messages to an echo server\n"
           "       yeq1 resolve NAME ...   each name or address as address, text and host name\n"
           "       yeq1 gwxml NAME ...     the gateway configuration loader on each name\n"
           "       yeq1 abend              an abnormal end of the process\n");
    return 0;
  }
  size_t length = strlen(argv[1]);
  for (const Command& c : kCommands) {
    // The length check makes a word match only when it is exactly as long as the name, so a prefix
    // such as "ec" runs nothing. An unknown word also runs nothing and the program still ends with
    // 0.
    if (strlen(c.name) == length && QKV1_Match(c.name, argv[1], length) == 0) {
      // The handler's result is ignored, and main returns 0 on every path.
      c.handler(argc - 2, argv + 2);
      break;
    }
  }
  return 0;
}
