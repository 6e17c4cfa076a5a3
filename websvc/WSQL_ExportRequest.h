// The export meta request (QY_Export): collects its sub-requests' output
// like every meta request, then writes it to a file of the web-service
// folder ("filename", which may hold a $..$ date-time variable) or hands it
// to the history warehouse ("warehouse") as the snapshot history table
// (WSQL_HistoryFile.h). Runs only for an update-class user who logs on.
#pragma once

#include <cstdint>

#include "WSQL_MetaRequest.h"
#include "textUtils.h"

class WSQL_File;


class WSQL_ExportRequest : public WSQL_MetaRequest {
 public:
  WSQL_ExportRequest(WSQL_Hub* hub, WSQL_HttpRequest* http, YSZ_XML* document);
  ~WSQL_ExportRequest() override;

  // Writes the snapshot meta-file in the current folder; once per server
  // start. 0, or 8.
  static int initOnce();
  static int writeHistoryMetafile();

  int parseXML() override;
  int setupOutput() override;
  int processResults() override;
  int constructFilename();
  int exportFile();
  int exportTable();
  int writeHistoryData();

 protected:
  bool needsUpdateUser() const override { return true; }

 private:
  const char* filename = nullptr;
  int32_t filenameLength = 0;
  char path[261] = {};
  WSQL_File* file = nullptr;
  uint8_t warehouse = 0;
  DateTimeVariable dateVariable = {0, -1, 0, {}};
};

// The server start's hook for the export request: WSQL_ExportRequest::initOnce.
int WSQL_Export_initOnce();
