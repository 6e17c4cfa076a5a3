// Process services of the agent that the platform layers do not offer yet:
// ending the client process.
#pragma once

// Ends the client process `pid` at once (SIGKILL, as TerminateProcess does)
// and reaps it. Returns true when the process was ended (or had already
// ended); false with errno set when it could not be signalled.
bool endClientProcess(long pid);
