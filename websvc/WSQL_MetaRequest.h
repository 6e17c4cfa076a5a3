// Meta requests: SOAP methods that carry a list of sub-requests (QY_Get,
// QY_Redirect, attach, insert, execute) and do something with their combined
// output: run a stored SOAP request (QY_Execute), forward envelopes
// (QY_Redirect), export the output (QY_Export, WSQL_ExportRequest.h) or mail
// it (QY_EMail, QY_Email).
//
// One object per meta request, on the thread that serves its HTTP request:
// created, processRequest, deleted. The sub-requests' output accumulates in
// the HTTP request's response buffer, which is also the reply; the document
// and the HTTP request must outlive the object.
//
// Files named by execute, attach, prefix and suffix are plain names inside
// the web-service folder; any other name reads as unreadable. Export,
// redirect and e-mail run only for a caller who logs on with the `userid`
// and `password` children of the method element and is an update-class user
// of the hub.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WSQL_HttpRequest.h"
#include "WSQL_Hub.h"
#include "WSQL_Request.h"
#include "WSQL_XSLT.h"
#include "YSZ_XML.h"

class WSQL_MetaRequest : public WSQL_Request {
 public:
  // `document`'s cursor is on the method element (or, for a nested request,
  // the fragment's root is the element the request reads).
  WSQL_MetaRequest(WSQL_Hub* hub, WSQL_HttpRequest* http, YSZ_XML* document);
  ~WSQL_MetaRequest() override;

  // parseCommonParms, parseXML, setupOutput, retrieveData, finishOutput,
  // transformData, processResults: 0 or the first failing step's status.
  int processRequest();

  virtual int parseXML() { return 0; }
  virtual int setupOutput();
  virtual int finishOutput();
  virtual int retrieveData();
  virtual int insertRequestData() { return 0; }
  virtual int processResults() = 0;

  // Reads the plain file `name` of the web-service folder into a new
  // buffer (free with free()): 0, or 1 when the name is refused or the file
  // cannot be read.
  static int readFile(const char* name, char** buffer, int* length);

  const char* getOutput() const { return output; }
  int32_t getOutputLength() const { return outputLength; }
  // Lets a nested request skip the logon its enclosing request made.
  void setAuthorized(bool on) { _authorized = on; }

 protected:
  // True for the requests that write files, send or mail.
  virtual bool needsUpdateUser() const { return false; }
  // The logon check: 0, 401 without credentials, the logon's status, or 6
  // for a user who may not update. The error is recorded.
  int authorize();
  int parseCommonParms();
  int transformData();
  int getRequest(YSZ_DOMNode* child);
  int parseGetRequest(YSZ_XML* fragment);
  int attachRequest(YSZ_DOMNode* child);
  int insertRequest(YSZ_DOMNode* child);
  // The value of the child element `tag` of the method element, or null.
  const char* elementValue(const char* tag, int* length = nullptr);
  bool hasElement(const char* tag);
  // The request elements under the method element, in order.
  std::vector<YSZ_DOMNode*> requestElements();

  const char* action = nullptr;
  YSZ_XML* document;
  YSZ_DOMNode* method;  // the element the request reads
  WSQL_XSLT* xslt;
  int32_t transformStatus = 0;
  const char* output = nullptr;
  int32_t outputLength = 0;
  char* transformed = nullptr;
  int32_t transformedLength = 0;
  const char* stylesheet = nullptr;
  WSQL_RequestParms subParms;
  WSQL_Hub* subHub = nullptr;
  const char* prefixName = nullptr;
  char* prefix = nullptr;
  int32_t prefixLength = 0;
  const char* suffixName = nullptr;
  char* suffix = nullptr;
  int32_t suffixLength = 0;
  const char* requestId = nullptr;
  // The user id of the last QY_Get sub-request, as held in its record.
  char lastUserid[WSQL_LOGON_FIELD] = {};
  bool _authorized = false;
};

class WSQL_ExecuteRequest : public WSQL_MetaRequest {
 public:
  using WSQL_MetaRequest::WSQL_MetaRequest;
  int parseXML() override;
  int retrieveData() override { return executeRequest(); }
  int processResults() override { return 0; }
  // Runs the SOAP text of the file named by "filename": its status, or 5.
  int executeRequest();
};

class WSQL_RouteRequest : public WSQL_MetaRequest {
 public:
  using WSQL_MetaRequest::WSQL_MetaRequest;
  ~WSQL_RouteRequest() override;
  int retrieveData() override;
  int processResults() override { return 0; }
  // Forwards the envelope of `element` (a request element, or a nested
  // QY_Redirect element) to its endpoint and appends the answer's body
  // content. Always 0: failures are recorded as the request's error.
  int routeRequest(YSZ_DOMNode* element);

 protected:
  bool needsUpdateUser() const override { return true; }

 private:
  char* response = nullptr;
};

class WSQL_EMailRequest : public WSQL_MetaRequest {
 public:
  using WSQL_MetaRequest::WSQL_MetaRequest;
  int parseXML() override;
  int insertRequestData() override;
  int processResults() override;

 protected:
  bool needsUpdateUser() const override { return true; }

 private:
  const char* server = nullptr;
  const char* sender = nullptr;
  const char* receiver = nullptr;
  const char* subject = nullptr;
  const char* message = nullptr;
  const char* attachmentTitle = nullptr;
};

// A plain file name of the web-service folder: no "/", "\", "..", no
// leading ".", and the folder, a "/" and the name within 260 characters;
// with `forWriting` also not the hub list file, its temporary or its backup
// name. On success `path` is the folder, "/" and the name.
bool WSQL_PlainFileName(const char* name, bool forWriting, std::string* path);

// True when the open file `fd` lies, links resolved, inside the web-service
// folder: the static file server's rule for every file a request names.
bool WSQL_OpenedInsideDirectory(int fd);
