// Posts arbitrary bytes as the entity of a SOAP POST through
// WSQL_ParsePostRequest, with the in-memory request double and the recording
// hub back end, and checks what every client may rely on: one complete SOAP
// answer, a success envelope exactly when the status is 0, and a fault text
// otherwise. Used by the libFuzzer target and by the corpus replay test, so
// that both run the same path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class RecordingBackend;
class WSQL_Hub;

struct SoapFuzzOutcome {
  int status = 0;
  std::string body;     // the answer written to the client
  std::string failure;  // empty when the answer is as it must be
};

class SoapFuzzHarness {
 public:
  // Reads the catalog from `attributeFolder` (once per process), installs a
  // recording hub with the user "alice" (password "secret") and a fixed
  // clock; trace goes nowhere unless QTR1_TRACE is set.
  explicit SoapFuzzHarness(const char* attributeFolder);
  ~SoapFuzzHarness();
  SoapFuzzHarness(const SoapFuzzHarness&) = delete;
  SoapFuzzHarness& operator=(const SoapFuzzHarness&) = delete;

  // Runs one input, cut after `limit` bytes; false with outcome->failure set
  // when an invariant broke. Persisted requests the input left behind are
  // expired afterwards.
  bool runOne(const uint8_t* data, size_t size, SoapFuzzOutcome* outcome, size_t limit = kMaxInput);

  // Inputs longer than this are cut: longer documents add only time.
  static constexpr size_t kMaxInput = 65536;

 private:
  std::shared_ptr<RecordingBackend> _backend;
  std::unique_ptr<WSQL_Hub> _hub;
};
