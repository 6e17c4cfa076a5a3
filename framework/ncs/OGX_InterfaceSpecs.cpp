// The identities of the agent and proxy interfaces, shared by both sides.
#include "OGX_AgentInterface.h"
#include "OGX_ProxyInterface.h"

const rpc__if_spec_t OGX_AgentInterfaceSpec = {
    OGX_AGENT_IF_VERSION,
    {0},
    OGX_AGENT_IF_OPERATIONS,
    {0x6f21b9a2, 0xeb62, 0x0000, 0x02, {0xc6, 0xd2, 0x23, 0x0c, 0x00, 0x00, 0x00}},
    0x50};

rpc__if_spec_t OGX_ProxyInterfaceSpec = {
    OGX_PROXY_IF_VERSION,
    {0},
    OGX_PROXY_IF_OPERATIONS,
    {0x6f21c4ad, 0x7f33, 0x0000, 0x02, {0xc6, 0xd2, 0x23, 0x0c, 0x00, 0x00, 0x00}},
    0x50};
