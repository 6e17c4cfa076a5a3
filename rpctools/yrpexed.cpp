// yrpexed: the exerciser server. Offers the exerciser interface on every
// valid family, registers it with the location brokers (its own when none
// runs), serves until shut down, then withdraws the registrations.
#include <cstdio>
#include <vector>

#include "ExerInterface.h"
#include "ExerServer.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"
#include "yrp.h"

QTR1_UNIT("yrpexed", "01.05");

namespace {

// A family in use.
struct FamilyInUse {
  // Filled in from socket__valid_families.
  uint32_t family = 0;
  // The bound address that rpc__use_family returns; it is registered with the broker below.
  socket__addr_t addr{};
  uint32_t addrLength = 0;
  // Set by lb__register and passed to lb__unregister at shutdown.
  lb__entry_t entry{};
};

}  // namespace

int main(int argc, char** argv) {
  QKV1_Main(&argc, &argv, "yrpexed");
  QTR1_FUNCTION("main");
  char text[200];
  fputs("YRPEXED01I Test daemon starting\n", stderr);

  uint32_t families[YRPL1_MAX_ENDPOINTS];
  // Used as capacity on input and as the count on output. On failure no family is used.
  uint32_t familyCount = YRPL1_MAX_ENDPOINTS;
  status__t st = 0;
  socket__valid_families(&familyCount, families, &st);
  if (st != 0) familyCount = 0;

  uint32_t brokerCount = YRPL1_MAX_ENDPOINTS;
  static uint32_t brokerLengths[YRPL1_MAX_ENDPOINTS];
  static socket__addr_t brokerAddrs[YRPL1_MAX_ENDPOINTS];
  // The message is printed only when this call returns 0.
  if (YRPL1_CreateBrokers(YRPL1_BOTH, &brokerCount, brokerLengths, brokerAddrs) == 0)
    fputs("YRPEXED02I Using imbedded location brokers\n", stderr);

  std::vector<FamilyInUse> inUse;
  for (uint32_t i = 0; i < familyCount; ++i) {
    FamilyInUse f;
    f.family = families[i];
    // An in-out length: the buffer size goes in and the actual address size comes out.
    f.addrLength = socket__addr_size;
    rpc__use_family(f.family, &f.addr, &f.addrLength, &st);
    // A family that cannot be used is skipped, so it is never registered with a broker.
    if (st != 0) {
      fprintf(stderr, "YRPEXED03E Can't use family - %s\n", error__c_text(st, text, sizeof(text)));
      continue;
    }
    char name[100] = {};
    uint32_t nameLength = sizeof(name);
    uint32_t port = 0;
    socket__to_numeric_name(&f.addr, f.addrLength, name, &nameLength, &port, &st);
    // A failed name conversion is only a warning; the family is still kept.
    if (st != 0)
      fprintf(stderr, "YRPEXED04W Can't convert sockaddr to name - %s\n",
              error__c_text(st, text, sizeof(text)));
    else
      fprintf(stderr, "YRPEXED05I Bound to %s[%ld]\n", name, static_cast<long>(port));
    inUse.push_back(f);
  }

  // The manager is registered once for all families. Failure exits with 1 before any broker
  // registration.
  rpc__register_mgr(&uuid__nil, &yrpexe_ifspec, kExerServerStubs,
                    const_cast<ExerManagers*>(&kExerManagers), &st);
  if (st != 0) {
    fprintf(stderr, "YRPEXED06E Can't register manager - %s\n", error__c_text(st, text, sizeof(text)));
    QTR1_RETURN(1);
  }
  for (FamilyInUse& f : inUse) {
    // Every family in use is registered under the nil object and type UUIDs. Any failure exits
    // with 1.
    lb__register(&uuid__nil, &uuid__nil, &yrpexe_ifspec.id, 0, kExerAnnotation, &f.addr,
                 f.addrLength, &f.entry, &st);
    if (st != 0) {
      fprintf(stderr, "YRPEXED07E Can't register - %s\n", error__c_text(st, text, sizeof(text)));
      QTR1_RETURN(1);
    }
  }
  rpc__allow_remote_shutdown(1, nullptr, &st);

  try {
    QXE1_Frame frame;
    fputs("YRPEXED08I Ready\n", stderr);
    // rpc__listen serves until shutdown. A signal arrives as QXE1_Exception, and the handler lets
    // the cleanup below still run.
    rpc__listen(32, &st);
  } catch (const QXE1_Exception& e) {
    fprintf(stderr, "YRPEXED09W Server received signal - %s\n",
            error__c_text(e.status(), text, sizeof(text)));
  }

  fputs("YRPEXED10I Stopping\n", stderr);
  // Broker entries are withdrawn before the interface, and their statuses are ignored.
  for (FamilyInUse& f : inUse) lb__unregister(&f.entry, &st);
  status__t unregistered = 0;
  rpc__unregister(&yrpexe_ifspec, &unregistered);
  fputs("YRPEXED11I Ended\n", stderr);
  // The exit code depends only on the status from rpc__unregister.
  QTR1_RETURN(exerServerExitCode(unregistered));
}
