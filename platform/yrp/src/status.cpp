// Status texts of the run time.
#include <cstdio>

#include "yrp.h"

namespace {

struct StatusText {
  status__t status;
  const char* text;
};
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
};

}  // namespace

char* error__c_text(status__t status, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return buffer;
  const char* text = nullptr;
  if (status == 0) text = "success";
  for (const StatusText& s : kStatusTexts)
    if (s.status == status) text = s.text;
  if (text != nullptr)
    snprintf(buffer, static_cast<size_t>(size), "%s", text);
  else
    snprintf(buffer, static_cast<size_t>(size), "unknown status code 0x%08x", status);
  return buffer;
}
