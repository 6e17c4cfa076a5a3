// Event forwarders of the response-time event tables. Defined by the agent;
// the analyzer's tests link recording doubles.
//
// Called on the analyzer thread. `rows` are `count` fixed-layout rows laid
// end to end; they stay the caller's (a forwarder neither copies nor frees
// them). The result is the table's EventArrived status; the analyzer does
// not look at it.
#pragma once

unsigned int EventArrived_tblappot(char* rows, int count);     // Z6APPOT, 332-byte rows
unsigned int EventArrived_tblclntot(char* rows, int count);    // Z6CLNTOT, 600-byte rows
unsigned int EventArrived_tbltxot(char* rows, int count);      // Z6TXOT, 748-byte rows
unsigned int EventArrived_tblsubtxot(char* rows, int count);   // Z6SUBTXOT, 416-byte rows
unsigned int EventArrived_tbltxins(char* rows, int count);     // Z6TXINS, 1996-byte rows
unsigned int EventArrived_tblsubtxins(char* rows, int count);  // Z6SUBTXINS, 2048-byte rows
