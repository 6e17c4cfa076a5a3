// One conversion's buffers and its block-wise loop from the renamed history
// file to the output.
#pragma once

#include <cstdio>
#include <memory>

#include "RecordConverter.h"

namespace histconv {

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Records are read and lines written in blocks of about this many bytes, so
// that the program's memory does not grow with the file.
constexpr size_t kBlockBytes = 1 << 20;

class Conversion {
 public:
  // REQUIRES: `converter` outlives the conversion. Owns `output`.
  Conversion(const RecordConverter& converter, File output);

  // Allocates the record and line buffers; false after printing the
  // allocation message to standard output.
  [[nodiscard]] bool allocateBuffers();

  // Writes the header line; false when the write fails.
  [[nodiscard]] bool writeHeader(bool cutNames);

  enum class Outcome { Done, ReadFailed, WriteFailed };

  // Converts every record of `source`; a short last record counts its
  // missing bytes as zero. REQUIRES: allocateBuffers() succeeded.
  Outcome convertAll(FILE* source);

  // Flushes the output to disk; false when that fails.
  [[nodiscard]] bool syncOutput();

  // Closes the output; false when what was left could not be written.
  [[nodiscard]] bool closeOutput();

 private:
  const RecordConverter& _converter;
  File _output;
  size_t _blockBytes = 0;                     // a whole number of records
  std::unique_ptr<unsigned char[]> _records;  // one block of records
  std::unique_ptr<unsigned char[]> _lines;    // converted lines not yet written
};

}  // namespace histconv
