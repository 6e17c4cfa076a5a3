// The message dispatcher thread: the Java side's messages become agent
// messages.
#pragma once

// Thread routine (started during start-up, after the Java side): adds every
// message of a MessageLogRequest worker until its next() yields nothing.
// Returns 0 (null).
void* MessageDispatcherThread(void* unused);
