// Which holder of a full bound gives way to a newcomer, when a bounded
// resource several peers share (slots, connections) is shared per local
// user.
//
// Each user's share is the bound divided by the users holding it, the
// newcomer's user counted. The newcomer takes from the user who holds the
// most, but never from another user who holds no more than its share; of
// that user's holders, the lowest rank first, then the one silent longest.
// A pinned holder (in the middle of a call or request, or one that
// registered something) never gives way; a user whose holders are all
// pinned is passed over for the next. The newcomer's own user gives only
// holders marked to give to it.
//
// A pure function of its arguments: the caller holds whatever lock guards
// what it describes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ycs {

// One holder of a unit of the bound, as the choice sees it.
struct ShareHolder {
  uid_t user;             // its peer's local user (kUnknownUser: not local)
  bool pinned;            // never gives way
  bool givesToOwnUser;    // may give way to a newcomer of its own user
  int rank;               // lower gives way first (0 when all are alike)
  int64_t silentSince;    // then the earliest (any monotonic unit)
};

// What a server adds to the rule.
struct FairShareRules {
  // Among users holding as many, the newcomer's own user gives first (else
  // the lower user id does).
  bool ownUserFirst = false;
  // A newcomer whose user already holds its share is refused outright.
  bool refuseAtShare = false;
  // The share is never below this, however many users hold the bound.
  size_t minShare = 0;
};

// The index in `holders` of the one that gives way to a newcomer of user
// `newcomer` at the full `bound`, or -1 when none may (the newcomer is
// refused). Ties between holders go to the first in `holders`.
int chooseGiveWay(const std::vector<ShareHolder>& holders, uid_t newcomer, size_t bound,
                  const FairShareRules& rules = FairShareRules());

}  // namespace ycs
