// The agent interface this framework stand-in serves over the RPC run time:
// messages filed into the history, trace masks set, registration with a
// proxy. Served unless YGW_AGENT_RPC is "N".
#pragma once

#include <string>

struct OGX_AgentManagerEpv;

namespace ygw {

// The managers the interface is served with (for its fuzz harness).
OGX_AgentManagerEpv* agentRpcManagers();

// Registers and loads the interface once per process, then listens on a
// thread of its own. Called by ygwmain as the loop starts.
void startAgentRpc();
// Ends the listen and waits for calls in progress. Before the managers close.
void stopAgentRpc();
// "ADDRESS <family> <address text>" per listening family, each with "\n".
std::string agentRpcAddressLines();

}  // namespace ygw
