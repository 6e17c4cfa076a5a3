// The agent framework's origin node name of this agent, as the framework
// keeps it (a terminated text; it may be empty before the agent registers).
#pragma once

const char* OGX_GetOriginnode();
