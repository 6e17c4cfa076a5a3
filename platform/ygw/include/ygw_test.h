// In-process driver of the agent framework for tests: the same operations as
// the console (TABLES, COLUMNS, OPEN, SAMPLE, EVENTS, CLOSE, ACTION,
// SUBNODES, MESSAGES, SHUTDOWN), callable without ygwmain running. Every call
// into agent code runs on a framework thread; the calls here wait for it at
// most `waitMs` milliseconds and never for ever.
#pragma once

#include <string>
#include <vector>

#include "ygw.h"

// One condition of YGW_Open: the column as the table names it (letter case
// ignored), an operator EQ NE GE LE LT GT LIKE, and the value as text. By
// default the value is coded by the column's type: integers as
// OGX_DATATYPE_INT4/INT2 of the column's width, texts blank-padded to the
// column's length. A dataType codes it as that type instead: 448, 452, 460
// text (of valueLength bytes, blank padded; -1: the text's own length), 484
// and 496 int32, 500 int16, 2 uint16, 480 float, 1000 double.
struct YGW_Condition {
  std::string column;
  std::string op;
  std::string value;
  int logical = OGX_LOGICAL_AND;  // how it joins the next condition
  int dataType = 0;               // 0: from the column
  int valueLength = -1;
};

struct YGW_OpenParams {
  std::string table;
  std::string appl;  // empty: the first registered manager of that table
  int sampleType = IntfSampleType_demand;
  std::string situation;
  int interval = 0;  // seconds
  bool history = false;
  std::vector<std::string> subnodes;
  std::vector<YGW_Condition> where;
  std::string destinationNode;
};

// A table as the framework learned it.
struct YGW_ColumnDesc {
  std::string name;
  int offset, length, type;
};
struct YGW_TableDesc {
  std::string appl, table;
  int rowSize;
  std::vector<YGW_ColumnDesc> columns;
};

struct YGW_ActionParams {
  std::string command;
  std::string user;  // empty with hasUser false: no user
  bool hasUser = false;
  unsigned long handle = 0;  // 0: the framework's command table
  int row = 0;
  std::vector<std::string> nodes;  // subnodes of the command-table request
  int parameter = 0;
};
struct YGW_ActionResult {
  int rc = 0;
  int status = 0;
  std::string message;
};

struct YGW_SubnodeDesc {
  std::string name, affinity, product, version, hostInfo, hostAddr;
  bool registered;
};

struct YGW_IdentityDesc {
  std::vector<std::string> affinities;
  std::string nodeType, subsystemId, hostname, productCode, version;
  bool loaderRegistered;
  std::vector<std::string> commandPrefixes;
};

enum { YGW_DEFAULT_WAIT_MS = 30000 };

// Results: 0 and the output, or nonzero and `*err` set to a one-line reason.
int YGW_Tables(std::vector<YGW_TableDesc>* tables, std::string* err,
               int waitMs = YGW_DEFAULT_WAIT_MS);
int YGW_Columns(const std::string& table, YGW_TableDesc* desc, std::string* err,
                int waitMs = YGW_DEFAULT_WAIT_MS);
int YGW_Open(const YGW_OpenParams& params, unsigned long* handle, std::string* err,
             int waitMs = YGW_DEFAULT_WAIT_MS);
// Takes one sample and gives the rows it dispatched (raw bytes, row size
// each). A deferred sample answers once it has been redriven.
int YGW_Sample(unsigned long handle, std::vector<std::string>* rows, std::string* err,
               int waitMs = YGW_DEFAULT_WAIT_MS);
// Rows pushed to the request since the last call; waits up to waitMs for the
// first when there is none.
int YGW_Events(unsigned long handle, std::vector<std::string>* rows, std::string* err,
               int waitMs = 0);
// Closes the request; its object is destroyed before this returns.
int YGW_Close(unsigned long handle, std::string* err, int waitMs = YGW_DEFAULT_WAIT_MS);
// Runs one take-action command and waits until it is finished.
int YGW_Action(const YGW_ActionParams& params, YGW_ActionResult* result, std::string* err,
               int waitMs = YGW_DEFAULT_WAIT_MS);
std::vector<YGW_SubnodeDesc> YGW_Subnodes();
// The MSG lines of the console, without "MSG ".
std::vector<std::string> YGW_Messages();
YGW_IdentityDesc YGW_Identity();
// A row as the console shows it: col=value joined by tabs.
std::string YGW_FormatRow(const YGW_TableDesc& desc, const std::string& row);

// Runs one console command line and returns its whole answer, lines ending
// in '\n', the last "OK ..." or "ERR <text>".
std::string YGW_ConsoleCommand(const std::string& line);

// Console port for the next ygwmain in place of YGW_CONSOLE_PORT: -1 none,
// 0 any free loopback port. YGW_ConsolePort gives the bound port (0: none).
void YGW_SetConsolePort(int port);
int YGW_ConsolePort();
// Token file for the next ygwmain's console in place of YGW_CONSOLE_TOKEN_FILE
// (empty: the setting again).
void YGW_SetConsoleTokenFile(const std::string& path);
// Waits until ygwmain has called the loader and its console is up.
bool YGW_WaitRunning(int waitMs);
// What OGX_IsInternationalizedZHX answers (default 1).
void YGW_SetInternationalized(int on);
// Back to the state of a fresh process: closes every request, deletes every
// manager, forgets identity, callbacks, subnodes, messages and a pending
// shutdown. REQUIRES: no ygwmain running and no other thread in the
// framework.
void YGW_TestReset();
