#include "HistoryConverter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "AttributeTable.h"
#include "MetaFile.h"
#include "Options.h"
#include "RecordConverter.h"
#include "SourceFile.h"

namespace histconv {
namespace {

// Records are read and lines written in blocks of about this size; the
// program's memory does not grow with the file.
constexpr size_t kBlockBytes = 1 << 20;
// Numbers carried by the allocation message: record buffer, work buffer.
constexpr int kRecordBufferLine = 540;
constexpr int kWorkBufferLine = 551;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::unique_ptr<unsigned char[]> allocate(size_t size) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size]);
}

bool writeAll(FILE* file, const void* data, size_t size) {
  return fwrite(data, 1, size, file) == size;
}

// Buffers and files of one conversion, set up before the source is renamed.
class Conversion {
 public:
  Conversion(const RecordConverter& converter, File output)
      : _converter(converter), _output(std::move(output)) {}

  // False after printing the allocation message.
  bool allocateBuffers() {
    const size_t recordLength = _converter.recordLength();
    _recordsPerBlock = recordLength == 0 ? 1 : std::max<size_t>(1, kBlockBytes / recordLength);
    _blockBytes = _recordsPerBlock * recordLength;
    _records = allocate(_blockBytes + 1);
    if (_records == nullptr) {
      printf("Line # %d :Malloc failed\n", kRecordBufferLine);
      return false;
    }
    // Lines are written once a block's worth is waiting: room for one more.
    _lines = allocate(kBlockBytes + _converter.maxLineLength());
    if (_lines == nullptr) {
      printf("Line # %d :Malloc failed\n", kWorkBufferLine);
      return false;
    }
    return true;
  }

  bool writeHeader(bool cutNames) {
    const std::string header = _converter.headerLine(cutNames);
    return writeAll(_output.get(), header.data(), header.size());
  }

  enum class Outcome { Done, ReadFailed, WriteFailed };

  // Converts every record of `source`; a short last record counts its
  // missing bytes as zero.
  Outcome convertAll(FILE* source) {
    const size_t recordLength = _converter.recordLength();
    if (recordLength == 0) return Outcome::Done;
    char* const lines = reinterpret_cast<char*>(_lines.get());
    char* end = lines;
    for (;;) {
      const size_t got = fread(_records.get(), 1, _blockBytes, source);
      size_t records = got / recordLength;
      const size_t rest = got % recordLength;
      if (rest != 0) {
        memset(_records.get() + got, 0, recordLength - rest);
        ++records;
      }
      for (size_t i = 0; i < records; ++i) {
        end = _converter.convert(_records.get() + i * recordLength, end);
        if (static_cast<size_t>(end - lines) >= kBlockBytes) {
          if (!writeAll(_output.get(), lines, end - lines)) return Outcome::WriteFailed;
          end = lines;
        }
      }
      if (got < _blockBytes) break;
    }
    if (end != lines && !writeAll(_output.get(), lines, end - lines)) return Outcome::WriteFailed;
    if (ferror(source)) return Outcome::ReadFailed;
    return Outcome::Done;
  }

  // Closes the output; false when what was buffered could not be written.
  bool closeOutput() { return fclose(_output.release()) == 0; }

 private:
  const RecordConverter& _converter;
  File _output;
  size_t _recordsPerBlock = 1;
  size_t _blockBytes = 0;
  std::unique_ptr<unsigned char[]> _records;  // _recordsPerBlock records
  std::unique_ptr<unsigned char[]> _lines;    // converted lines not yet written
};

}  // namespace

int runConverter(int argc, const char* const* argv) {
  if (argc < 2) {
    printUsage(stdout);
    return 1;
  }
  Options options;
  if (!parseOptions(argc, argv, currentDayOfYear(), options, stdout)) return 1;
  printf("Source file is : %s\n", options.source.c_str());
  printf("Definition file is : %s\n", options.metaFile.c_str());
  printf("Source file will be renamed to : %s\n", options.renameTo.c_str());
  printf("Destination file is : %s\n", options.output.c_str());
  printf("Delimitor set as : %s\n", options.delimiter.c_str());

  // Everything that can fail on its own is done before the source is renamed,
  // so that such a failure leaves the source where its writer expects it.
  std::vector<ColumnDescriptor> columns;
  {
    File meta(fopen(options.metaFile.c_str(), "r"));
    if (meta == nullptr) {
      printf("Open failed for meta file : %s\n", options.metaFile.c_str());
      return 1;
    }
    std::unique_ptr<AttributeTable> table = ensureAttributeTable(stdout);
    columns = readMetaFile(meta.get(), table.get(), stdout);
  }
  if (columns.empty()) {
    printf("Error parsing the meta-file\n");
    return 1;
  }
  const RecordConverter converter(columns, options.delimiter);

  File output(fopen(options.output.c_str(), "a+"));
  if (output == nullptr) {
    printf("Open failed for destn. file\n");
    return 1;
  }
  // Lines go out in blocks; no second copy through a stdio buffer.
  setvbuf(output.get(), nullptr, _IONBF, 0);
  Conversion conversion(converter, std::move(output));
  if (!conversion.allocateBuffers()) return 1;

  fflush(stdout);
  if (!renameSource(options.source, options.renameTo, stdout)) return 1;

  File source(fopen(options.renameTo.c_str(), "r+b"));
  if (source == nullptr) {
    printf("Open failed for source file : %s\n", options.renameTo.c_str());
    restoreSource(options.renameTo, options.source, stdout);
    return 1;
  }
  bool written = !options.header || conversion.writeHeader(options.cutNames);
  Conversion::Outcome outcome = Conversion::Outcome::WriteFailed;
  if (written) outcome = conversion.convertAll(source.get());
  written = conversion.closeOutput() && outcome != Conversion::Outcome::WriteFailed;
  source.reset();
  if (!written) {
    printf("Write failed for destn. file\n");
    restoreSource(options.renameTo, options.source, stdout);
    return 1;
  }
  if (outcome == Conversion::Outcome::ReadFailed) {
    printf("Read failed for source file : %s\n", options.renameTo.c_str());
    return 1;
  }
  return 0;
}

}  // namespace histconv
