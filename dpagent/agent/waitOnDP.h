// The provider data thread of one attribute group: waits on the hub for the
// group's provider data records and turns each into a row of the row cache
// of the record's source.
//
// The thread runs until the column table's destructor asks it to stop
// (cancelling its wait), or until its first error; either way it reports
// its end to the column table (userDataInfo::dataThreadEnded) as its last
// use of it.
#pragma once

class userDataInfo;

// Thread function; `arg` is the group's userDataInfo. Returns null.
void* waitOnDP(void* arg);

// Writes the framework's action log lines for one row of the agent's own
// action group (at least 1748 bytes).
void processOptLog(const char* row, int rowSize);

// Test seam: milliseconds between the attempts to record a new row cache in
// the sample registry (3000 by default).
void waitOnDP_setRetryWaitMs(int ms);
