// The style-sheet transformer of the meta requests. This service performs
// no transformation: every transformation fails and leaves its output alone.
#pragma once

class WSQL_XSLT {
 public:
  WSQL_XSLT();
  virtual ~WSQL_XSLT();
  WSQL_XSLT(const WSQL_XSLT&) = delete;
  WSQL_XSLT& operator=(const WSQL_XSLT&) = delete;

  // Always 10 (not transformed); `output` and `outputLength` are not written.
  int transformObject(const char* input, int inputLength, const char* stylesheet, char** output,
                      int* outputLength);
};

// Start-up of the transformer, once per server start: prepares nothing, 0.
int WSQL_XSLT_initOnce();
