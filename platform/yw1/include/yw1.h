// The companion agent library: started while the agent registers its tables
// and stopped at shutdown. Callers pass no arguments and do not look at the
// results (always 0 here). Both may be called from any thread.
#pragma once

int yw1_agent_init();
int yw1_agent_stop();
