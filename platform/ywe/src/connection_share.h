// The connection bound, shared per local user. While fewer than `bound`
// connections are counted, each newcomer is counted. At the bound a
// newcomer is admitted only by taking a connection from another user
// (ycs::chooseGiveWay): the one holding the most connections among those
// above their share (at least 1), and of that user's connections the one
// silent longest that is not in the middle of a request. A newcomer whose
// user already holds its share, or for whom no such connection exists, is
// refused.
//
// Thread-safe: every member takes the share's own mutex, held by no caller.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "peer_user.h"

namespace ywe {

class ConnectionShare {
 public:
  // The user of a peer whose user is not known (not on this host).
  static constexpr uid_t kUnknownUser = ycs::kUnknownUser;

  explicit ConnectionShare(unsigned bound) : _bound(bound > 0 ? bound : 1) {}
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  struct Decision {
    bool admitted;
    const void* taken;  // the connection to close for the newcomer, or null
  };
  // Counts the connection `id` of `user`, silent since `nowMs`, or refuses
  // it (then it is not counted). A taken connection is no longer counted.
  Decision admit(const void* id, uid_t user, int64_t nowMs);
  // A request began on `id` (its first line came): it cannot be taken.
  void requestStarted(const void* id);
  // The request of `id` was answered: silent from `nowMs`.
  void requestEnded(const void* id, int64_t nowMs);
  // `id` is closed; unknown ids are ignored.
  void closed(const void* id);

  unsigned bound() const { return _bound; }
  // Counted connections, in all and of `user`.
  unsigned counted() const;
  unsigned countedOf(uid_t user) const;

 private:
  struct Entry {
    uid_t user;
    bool inRequest;
    int64_t silentSinceMs;
  };
  const unsigned _bound;
  mutable std::mutex _mutex;
  std::map<const void*, Entry> _entries;  // the counted connections
};

}  // namespace ywe
