#include "MessageCommand.h"

#include <cstring>
#include <string>

#include "OGX_AgentInterface.h"
#include "OGX_Framework.h"
#include "Proxy_ThresholdArray.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"
#include "ygwbrreg.h"
#include "yrp.h"

QTR1_UNIT("ygwmesg", "01.00");

namespace {

const char kMessageTable[] = "YGWCOMMAND";
const char kTraceTable[] = "CLACTRMT";
const char kTrailerOpen[] = "SENDTO(";
const char kTrailerClose[] = ")";
// The shortest trailer: no listening address of this process.
const size_t kEmptyTrailer = sizeof kTrailerOpen - 1 + sizeof kTrailerClose - 1;

// The agent family: set from the address's prefix before the send.
uint16_t g_agentFamily = 0;

struct PairOption {
  char letter;
  const char* key;
  size_t limit;
};
const PairOption kPairs[] = {
    {'c', "category=", 16},  {'s', "severity=", 16}, {'n', "sitname=", 34},
    {'o', "originnode=", 32}, {'r', "table=", 25},   {'w', "timestamp=", 16},
};

const PairOption* pairOption(char letter) {
  for (const PairOption& p : kPairs)
    if (p.letter == letter) return &p;
  return nullptr;
}

// Copies at most `limit` characters of `text` into `field` of `size` bytes,
// never more than fit, and terminates it.
void copyBounded(char* field, size_t size, const char* text, size_t limit) {
  size_t n = strnlen(text, limit);
  if (n > size - 1) n = size - 1;
  memcpy(field, text, n);
  field[n] = 0;
}

std::string cut(const char* text, size_t limit) { return std::string(text, strnlen(text, limit)); }

int exitFor(uint32_t status) {
  if (status == 0) return YGWMESG_EXIT_SENT;
  if (status == YGWMESG_TEXT_TOO_LONG) return YGWMESG_EXIT_REFUSED;
  return YGWMESG_EXIT_NOT_SENT;
}

}  // namespace

void traceUsage() {
  QTR1_FUNCTION("traceUsage");
  QTR1_Printf(&qtr1_entry,
              "\nUsage:\nygwmesg [-h host] [-f for_node] [-c category] [-s severity] "
              "[-n sitname] message\n\t[-h host] [-f for_node] -t trace command\n");
  QTR1_RETURN_VOID();
}

int parseArgs(CommandRecord* record, int argc, char** argv) {
  QTR1_FUNCTION("parseArgs");
  const char* source = QKV1_GetEnv("QYOGX_AGENT_SOCK");
  if (argc < 2) QTR1_RETURN(1);
  std::string text = "MESSAGE(";
  std::string forNode;
  const char* table = kMessageTable;
  bool pairWritten = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool last = i == argc - 1;
    if (arg[0] != '-') {
      if (!last) {
        QTR1_Printf(&qtr1_entry, "Invalid option: %s", arg);
        QTR1_RETURN(1);
      }
      if (pairWritten) text += ";";
      text += "message=" + cut(arg, YGWMESG_TEXT_MAX) + ")";
      continue;
    }
    char letter = arg[1];
    if (letter == 'h' || letter == 'a') {
      // Without a value the environment's address is not used either.
      source = last ? "" : argv[++i];
    } else if (letter == 'f') {
      if (last) continue;
      forNode += cut(argv[++i], YGWMESG_FOR_NODE_OPTION);
      if (forNode.size() > YGWMESG_FOR_NODE_MAX) {
        QTR1_Printf(&qtr1_entry, "Node name too long, %d max chars.", YGWMESG_FOR_NODE_MAX);
        QTR1_RETURN(1);
      }
    } else if (letter == 't') {
      text = "trace:";
      table = kTraceTable;
      for (++i; i < argc; ++i) {
        text += argv[i];
        text += " ";
        // Checked as it grows, so that no word list grows without bound.
        if (text.size() > YGWMESG_TRACE_MAX) break;
      }
      if (text.size() > YGWMESG_TRACE_MAX) {
        QTR1_Printf(&qtr1_entry, "Trace command too long, %d max chars.", YGWMESG_TRACE_MAX);
        QTR1_RETURN(1);
      }
    } else if (const PairOption* pair = pairOption(letter)) {
      if (pairWritten) text += ";";
      if (!last) text += pair->key + cut(argv[++i], pair->limit);
      pairWritten = true;
    } else {
      QTR1_Printf(&qtr1_entry, "Unknown option %s", arg);
      QTR1_RETURN(1);
    }
  }
  // A message shares the text field with its trailer.
  if (table == kMessageTable && text.size() + kEmptyTrailer > YGWMESG_TEXT_MAX) {
    QTR1_Printf(&qtr1_entry, "Message too long, %d max chars.", YGWMESG_TEXT_MAX);
    QTR1_RETURN(1);
  }
  copyBounded(record->text, sizeof record->text, text.c_str(), YGWMESG_TEXT_MAX);
  copyBounded(record->table, sizeof record->table, table, sizeof record->table - 1);
  copyBounded(record->for_node, sizeof record->for_node, forNode.c_str(), YGWMESG_FOR_NODE_MAX);
  if (source != nullptr && *source != 0) {
    copyBounded(record->address, sizeof record->address, source, YGWMESG_ADDRESS_MAX);
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "Missing agent info from environment.");
    QTR1_TRACE_IF(QTR1_FLOW, "Trying default settings.");
    record->address[0] = 0;
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Sending [%s] to %s via %s.", record->text, record->address,
                record->table);
  QTR1_RETURN(0);
}

int DiscoverAgent(CommandRecord* record) {
  QTR1_FUNCTION("DiscoverAgent");
  if (strchr(record->address, '[') != nullptr) QTR1_RETURN(0);
  record->status = 2;
  QTR1_RETURN(static_cast<int>(record->status));
}

uint32_t sendCommand(CommandRecord* record) {
  QTR1_FUNCTION("sendCommand");
  Proxy_ThresholdArray thresholds;
  if (strcmp(record->table, kTraceTable) == 0) {
    uint32_t added = thresholds.AddThreshold("CLCMD", 1, record->text);
    if (added != 0) QTR1_RETURN(added);
    record->text[0] = 0;
  }
  const char* own = GetRpcFamilyAddress(g_agentFamily);
  std::string trailer = std::string(kTrailerOpen) + (own ? own : "") + kTrailerClose;
  size_t length = strlen(record->text);
  if (length + trailer.size() > YGWMESG_TEXT_MAX) {
    QTR1_Printf(&qtr1_entry, "Message too long, %d max chars.", YGWMESG_TEXT_MAX);
    QTR1_RETURN(uint32_t{YGWMESG_TEXT_TOO_LONG});
  }
  memcpy(record->text + length, trailer.c_str(), trailer.size() + 1);
  length += trailer.size();

  socket__addr_t addr;
  uint32_t addrLength = sizeof addr;
  status__t status = 0;
  socket__from_name(0, record->address, static_cast<uint32_t>(strlen(record->address)), 0, &addr,
                    &addrLength, &status);
  if (status != 0) {
    QTR1_Printf(&qtr1_entry, "Unable to create socket to agent <%s>.", record->address);
    QTR1_RETURN(status);
  }
  handle_t h = rpc__bind(&uuid__nil, &addr, addrLength, &status);
  if (h == nullptr || status != 0) {
    QTR1_Printf(&qtr1_entry, "Unable to bind to socket <%s>, status = %x.", record->address,
                status);
    QTR1_RETURN(status != 0 ? status : uint32_t{rpc__s_bad_handle});
  }
  OGX_NCS_RequestId request = {{1, 0}};
  OGX_NCS_TableId table = {};
  copyBounded(table.application, sizeof table.application, "YPZ", 3);
  copyBounded(table.table, sizeof table.table, record->table, sizeof table.table - 1);
  OGX_NCS_RequestDesc desc = {3, 0, ""};
  OGX_NCS_Thresholds* predicate = &thresholds;
  uint32_t result = 0;
  try {
    QXE1_Frame frame;
    OGX_NCS_StartAgent(h, 0, &request, &table, "", &desc, static_cast<uint16_t>(length),
                       record->text, &predicate, &result);
  } catch (const QXE1_Exception& e) {
    QXE1_Allow(QXE1_Thread());
    result = e.status();
    QTR1_Printf(&qtr1_entry, "Exception in RPC call, status = %x", result);
  }
  if (result != 0) QTR1_Printf(&qtr1_entry, "Unable to send message, status = %x", result);
  status__t freed = 0;
  rpc__free_handle(h, &freed);
  QTR1_RETURN(result);
}

int ygwmesgMain(int argc, char** argv) {
  QTR1_FUNCTION("main");
  static CommandRecord record;
  memset(&record, 0, sizeof record);
  if (parseArgs(&record, argc, argv) != 0) {
    traceUsage();
    QTR1_RETURN(int{YGWMESG_EXIT_REFUSED});
  }
  OGX_InitializeFramework();
  if (strchr(record.address, '[') == nullptr) {
    if (DiscoverAgent(&record) == 0) QTR1_RETURN(exitFor(sendCommand(&record)));
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to find agent %s", record.for_node);
    QTR1_RETURN(int{YGWMESG_EXIT_NO_AGENT});
  }
  const char* colon = strchr(record.address, ':');
  if (colon == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "%s missing family specification.", record.address);
    QTR1_RETURN(int{YGWMESG_EXIT_REFUSED});
  }
  uint32_t family =
      socket__family_from_name(record.address, static_cast<size_t>(colon - record.address));
  if (family == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to determine family from %s", record.address);
    QTR1_RETURN(int{YGWMESG_EXIT_REFUSED});
  }
  g_agentFamily = static_cast<uint16_t>(family);
  QTR1_RETURN(exitFor(sendCommand(&record)));
}
