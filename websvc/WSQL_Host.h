// The hosting hub server's context as the web service sees it: recorded once
// the host's attach operation (through `_ctx1ab`, yhb_host.h) succeeded, none
// otherwise. Set before any hub is created; read by every thread after.
#pragma once

// `context` stays the host's; `validate` is the host's VALIDATE setting being
// YES. A null context clears the record.
void WSQL_SetHostContext(const unsigned char* context, bool validate);
// The host context, or null when the service is not hosted.
const unsigned char* WSQL_GetHostContext();
bool WSQL_HostValidates();
