// One SQL statement carried to one hub through the hub SQL request library
// (yhb.h), on the hub's shared path or on a path of its own.
//
// States: 0 no path -> login -> 1 path ready -> create -> 2 created -> open
// -> 3 open -> close -> 2 -> drop -> 1; the destructor releases from any
// state. Every failing library status is reported to the hub
// (WSQL_Hub::setGlobalPathStatus), which drops the shared path after a
// communication failure.
//
// Threads: one thread at a time uses a statement, except that the library's
// thread completes an asynchronously created request; callers take `lock`
// around close and drop.
#pragma once

#include <cstdint>

#include "qkv1.h"
#include "yhb.h"

class WSQL_Hub;

// Statuses besides the library's.
enum : int { DS_WRONG_STATE = -1 };

class DS_SQLRequest {
 public:
  // `sqlText` is not owned and must outlive the statement (none for a logon
  // check); `hubObject` must outlive it too.
  DS_SQLRequest(WSQL_Hub* hubObject, const char* sqlText);
  virtual ~DS_SQLRequest();
  DS_SQLRequest(const DS_SQLRequest&) = delete;
  DS_SQLRequest& operator=(const DS_SQLRequest&) = delete;

  // Prepares the statement and creates the request on the path: `word` is
  // passed through, `notify` is none or a completion record (asynchronous
  // open). REQUIRES: state 1, else -1.
  [[nodiscard]] virtual int create(uint32_t word = 0, const YHB_Completion* notify = nullptr);

  // Logs on through the shared path or an own path (`ownLogon`: the client's
  // user id and password in `logon`). 0 or a status; state 1.
  [[nodiscard]] int login(int ownLogon);
  [[nodiscard]] int open();
  [[nodiscard]] int close();
  [[nodiscard]] int drop();

  // Input values of a created request (state 2), by the entry's index:
  // raw bytes (the entry's length becomes `length`, cut to its maximum);
  [[nodiscard]] int setInputValue(int column, const void* data, int length);
  // a text (length -1: its own length) converted by the entry's type;
  [[nodiscard]] int setInputValue(int column, const char* text, int length = -1);
  // an integer, for integer (496) entries only.
  [[nodiscard]] int setInputValue(int column, int32_t value);
  // The input entry with its data cleared (blanks for 452 and 1022, 448 left
  // alone, zeros otherwise); none outside the entries.
  YHB_Entry* cleanInputValue(int column);

  void shareHubPath() { useSharedPath = 1; }

  int getState() const { return state; }
  YHB_Logon* getLogon() { return &logon; }
  QKV1_Lock* getLock() { return &lock; }
  YHB_Descriptor* getInputDescriptor() const { return inputDescriptor; }
  YHB_Descriptor* getRowDescriptor() const { return rowDescriptor; }
  const char* getSQL() const { return sql; }
  bool usesSharedPath() const { return useSharedPath != 0; }

 protected:
  bool ownPath() const { return state != 0 && !useSharedPath; }
  int sharedLogon(int ownLogon);  // the shared path and the hub's validation, when needed
  int ownPathLogon();             // a path with `logon`
  int report(int status);  // to the hub; returns `status`
  void dropOwnPath();      // drops the own path, reports a failure; state 0

  int32_t state = 0;
  YHB_Handle result;
  YHB_Handle* resultRef = &result;
  YHB_Handle path;
  YHB_Handle statement;
  YHB_Handle request;
  YHB_Descriptor* inputDescriptor = nullptr;
  YHB_Descriptor* rowDescriptor = nullptr;
  YHB_Logon logon;
  const char* sql;
  QKV1_Lock lock;
  int16_t useSharedPath = 0;
  WSQL_Hub* hub;
};

class DS_SQLSelect : public DS_SQLRequest {
 public:
  using DS_SQLRequest::DS_SQLRequest;
  // The next row into the row descriptor: 0, 514 at the end. REQUIRES: state 3.
  [[nodiscard]] int fetch();
  // The current row's column copied into `buffer` (room for its maximum
  // length); 0, or -1 outside the columns or when not open.
  [[nodiscard]] int fetch(int column, void* buffer);
};

class DS_SQLTransaction : public DS_SQLRequest {
 public:
  using DS_SQLRequest::DS_SQLRequest;
  // Open, then close.
  [[nodiscard]] int executeTransaction();
};
