// Status texts of the run time.
#include <cstdio>

#include "yrp.h"

namespace {

// One status paired with its fixed text; the text is static and never freed.
struct StatusText {
  status__t status;
  const char* text;
};
// Searched linearly on every call, so the order of entries does not matter while statuses are
// distinct. If a status appeared twice, the later entry would win, because the search never stops
// at the first match.
const StatusText kStatusTexts[] = {
    {rpc__s_comm_failure, "communication failure"},
    {rpc__s_not_listening, "server not listening (port refused)"},
    {rpc__s_timeout, "communications timeout"},
    {rpc__s_unknown_if, "unknown interface"},
    {rpc__s_wrong_version, "interface version mismatch"},
    {rpc__s_op_rng_error, "operation number out of range"},
    {rpc__s_body_too_big, "request or reply body too large"},
    {rpc__s_connection_closed, "connection closed by server"},
    {rpc__s_bad_label, "unsupported data representation"},
    {rpc__s_server_busy, "server too busy"},
    {rpc__s_protocol_error, "protocol error in reply"},
    {rpc__s_server_fault, "server fault"},
    {rpc__s_no_connection, "no connection to the server (nothing sent)"},
    {rpc__s_string_too_long, "string too long"},
    {rpc__s_invalid_bound, "invalid array bound"},
    {socket__s_bad_family, "address family not supported"},
    {socket__s_bad_name, "invalid socket address name"},
    {socket__s_bad_port, "port number out of range"},
    {socket__s_port_in_use, "address already in use"},
    {socket__s_bind_failed, "cannot open socket"},
    {socket__s_bad_length, "invalid socket address length"},
    {socket__s_cannot_use_family, "cannot use family"},
    {rpc__s_if_not_registered, "interface not registered"},
    {rpc__s_no_sockets, "no sockets to listen on"},
    {rpc__s_already_listening, "already listening"},
    {rpc__s_bad_handle, "invalid binding handle"},
    {rpc__s_no_wk_port, "no well-known port for the family"},
    {rpc__s_no_memory, "out of memory"},
    {rpc__s_bad_label_local, "unsupported data representation or element kind"},
    {lb__s_database_full, "location broker table full"},
    {lb__s_not_registered, "entry not registered in location broker"},
    {pfm__s_cleanup_set, "cleanup handler set"},
    {rpc__s_shutdown_refused, "remote shutdown not allowed"},
    {rpc__s_received_signal, "received signal"},
    // Statuses of the agent framework, the proxy and the process RPC
    // registry, which the suite's programs print in hexadecimal too.
    {0x21020000, "agent framework: internal consistency check failed"},
    {0x21020001, "agent: request not supported (unknown command, table, or trace words that are not trace masks)"},
    {0x21020002, "agent framework: out of memory"},
    {0x21020008, "proxy: no persist-scan pool"},
    {0x21060002, "agent framework: an object or a row could not be allocated"},
    {0x21060003, "agent framework: a table manager of that application and table is registered"},
    {0x21060005, "agent framework: bad argument (null manager or row, row size 0)"},
    {0x21060006, "agent framework: the request is not one the framework opened"},
    {0x21060007, "agent framework: column number outside the table"},
    {0x210100c8, "RPC registry: reserved field 1 set"},
    {0x210100c9, "RPC registry: reserved field 2 set"},
    {0x210100ca, "RPC registry: bad location-broker flags"},
    {0x210100cc, "RPC registry: object registered with another type"},
    {0x210100cd, "RPC registry: no interface specification"},
    {0x210100ce, "RPC registry: bad annotation"},
    {0x210100cf, "RPC registry: no stubs"},
    {0x210100d0, "RPC registry: no managers"},
    {0x210100d1, "RPC registry: fault while validating the registration"},
    {0x210100d2, "RPC registry: out of memory"},
    {0x210100d4, "RPC registry: interface already registered"},
    {0x210100d5, "RPC registry: socket already exists"},
    {0x210100d6, "RPC registry: registration not found"},
    {0x210100d7, "RPC registry: fault while loading"},
    {0x210100d8, "RPC registry: fault while unloading"},
    {0x210100d9, "RPC registry: no socket"},
    {0x210100da, "RPC registry: address refused"},
    {0x210100db, "RPC registry: no sockets left"},
};

}  // namespace

// Writes the text of `status` into `buffer` and returns `buffer`. A null buffer or a size of zero
// or less writes nothing and returns `buffer` as it came. snprintf truncates to size - 1
// characters and always ends with a NUL.
char* error__c_text(status__t status, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return buffer;
  const char* text = nullptr;
  // Status 0 gets "success" before the table is searched; a table entry equal to 0 would replace
  // it.
  if (status == 0) text = "success";
  for (const StatusText& s : kStatusTexts)
    if (s.status == status) text = s.text;
  if (text != nullptr)
    snprintf(buffer, static_cast<size_t>(size), "%s", text);
  else
    snprintf(buffer, static_cast<size_t>(size), "unknown status code 0x%08x", status);
  return buffer;
}
