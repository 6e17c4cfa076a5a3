// A take-action command as the framework hands it to the command callback.
// The framework owns the capsule; it stays valid until the command is
// finished (qyogx::FinishedAutomationCommand) and the callback has returned.
#pragma once

#include <string>

#include "ogx_types.h"

class QyogxAutomationCapsule {
 public:
  // `request` is the request the command belongs to (a row-source object of
  // a table, or the framework's command-table request); `user` may be null.
  QyogxAutomationCapsule(const char* command, const char* user, qyogx* request, int dataRow,
                         int parameter = 0, int utf8 = 0);

  const char* Command() const;
  const char* User() const;  // null when the command names no user
  int IsUTF8command() const;
  qyogx* Request() const;
  // Row of the request's held rows that the command refers to.
  int DataRowNum() const;
  // Integer parameter of the command, passed on unchanged.
  int Parameter() const;

  // Result code (0 success) and status (0 success, 1 failure).
  void SetResults(int rc);
  int Results() const;
  bool ResultsSet() const;
  void SetStatus(int status);
  int Status() const;
  void SetMessage(const char* text);
  const char* Message() const;

 private:
  std::string _command;
  std::string _user;
  bool _hasUser;
  int _utf8;
  qyogx* _request;
  int _row;
  int _parameter;
  int _results = 0;
  bool _resultsSet = false;
  int _status = 0;
  std::string _message;
};
