/*
 * Holds one automation command and its context for the time of a call, and takes the outcome back.
 * The constructor copies the command and user texts and keeps the request pointer and the row and
 * parameter numbers. A null command reads back as an empty text, while a null user reads back as
 * null. Results, status and message are set later by whoever runs the command. ResultsSet tells
 * whether SetResults was ever called.
 */
#include "automation_capsule.h"

QyogxAutomationCapsule::QyogxAutomationCapsule(const char* command, const char* user,
                                               qyogx* request, int dataRow, int parameter,
                                               int utf8)
    : _command(command ? command : ""),
      _user(user ? user : ""),
      _hasUser(user != nullptr),
      _utf8(utf8),
      _request(request),
      _row(dataRow),
      _parameter(parameter) {}

const char* QyogxAutomationCapsule::Command() const { return _command.c_str(); }
// _hasUser keeps the difference between a null user and an empty one, which the stored string
// alone cannot show.
const char* QyogxAutomationCapsule::User() const { return _hasUser ? _user.c_str() : nullptr; }
int QyogxAutomationCapsule::IsUTF8command() const { return _utf8; }
qyogx* QyogxAutomationCapsule::Request() const { return _request; }
int QyogxAutomationCapsule::DataRowNum() const { return _row; }
int QyogxAutomationCapsule::Parameter() const { return _parameter; }

// The flag lets a caller tell a result of 0 that was set from one that never was.
void QyogxAutomationCapsule::SetResults(int rc) {
  _results = rc;
  _resultsSet = true;
}
int QyogxAutomationCapsule::Results() const { return _results; }
bool QyogxAutomationCapsule::ResultsSet() const { return _resultsSet; }
void QyogxAutomationCapsule::SetStatus(int status) { _status = status; }
int QyogxAutomationCapsule::Status() const { return _status; }
// A null text is stored as empty, so Message() never returns null.
void QyogxAutomationCapsule::SetMessage(const char* text) { _message = text ? text : ""; }
const char* QyogxAutomationCapsule::Message() const { return _message.c_str(); }
