// The local user behind a stream peer, read from the peer's own socket in
// the kernel's socket table (sock_diag over netlink, else /proc/net/tcp and
// tcp6). A peer on another host has no local user.
#pragma once

#include <sys/types.h>

namespace yrp {

// What peerUser gives a peer whose socket is not on this host (or already
// closed): all such peers count as one user.
constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);

// The user owning the far end of the connected TCP socket `fd`, or
// kUnknownUser.
uid_t peerUser(int fd);

}  // namespace yrp
