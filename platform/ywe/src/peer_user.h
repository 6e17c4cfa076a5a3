// The local user behind a loopback TCP peer, read from the kernel's socket
// table: sock_diag over netlink, or /proc/net/tcp and tcp6 where netlink
// cannot answer.
#pragma once

#include <sys/types.h>

namespace ywe {

// The user owning the far end of the connected socket `fd`. False when it
// cannot be found (not an IPv4 peer on this host, or already closed).
bool peerUserOf(int fd, uid_t* uid);

}  // namespace ywe
