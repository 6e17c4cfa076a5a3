/*
 * Converts fixed-length records to text lines, block by block. allocateBuffers must run first;
 * convertAll then reads one block of records, converts each one, and writes the lines whenever a
 * block's worth has gathered. syncOutput and closeOutput end the output.
 */
#include "Conversion.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace histconv {
namespace {

// Numbers carried by the allocation message: record buffer, work buffer.
constexpr int kRecordBufferLine = 540;
constexpr int kWorkBufferLine = 551;

std::unique_ptr<unsigned char[]> allocate(size_t size) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size]);
}

bool writeAll(FILE* file, const void* data, size_t size) {
  return fwrite(data, 1, size, file) == size;
}

}  // namespace

Conversion::Conversion(const RecordConverter& converter, File output)
    : _converter(converter), _output(std::move(output)) {
  // Lines go out in blocks; no second copy through a stdio buffer.
  setvbuf(_output.get(), nullptr, _IONBF, 0);
}

bool Conversion::allocateBuffers() {
  const size_t recordLength = _converter.recordLength();
  // Example: 300-byte records give 1048576 / 300 = 3495 records per block, so _blockBytes is
  // 1048500. A record longer than kBlockBytes still gets one per block.
  const size_t recordsPerBlock =
      recordLength == 0 ? 1 : std::max<size_t>(1, kBlockBytes / recordLength);
  _blockBytes = recordsPerBlock * recordLength;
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

bool Conversion::writeHeader(bool cutNames) {
  const std::string header = _converter.headerLine(cutNames);
  return writeAll(_output.get(), header.data(), header.size());
}

Conversion::Outcome Conversion::convertAll(FILE* source) {
  const size_t recordLength = _converter.recordLength();
  if (recordLength == 0) return Outcome::Done;
  char* const lines = reinterpret_cast<char*>(_lines.get());
  char* end = lines;
  for (;;) {
    const size_t got = fread(_records.get(), 1, _blockBytes, source);
    size_t records = got / recordLength;
    const size_t rest = got % recordLength;
    if (rest != 0) {
      // _blockBytes is a multiple of recordLength and got is below it here, so the zero padding
      // ends inside the block.
      memset(_records.get() + got, 0, recordLength - rest);
      ++records;
    }
    for (size_t i = 0; i < records; ++i) {
      end = _converter.convert(_records.get() + i * recordLength, end);
      // Writing as soon as the text reaches kBlockBytes keeps it below that before each convert,
      // so one more line fits in the buffer's extra maxLineLength bytes.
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

bool Conversion::syncOutput() {
  return fflush(_output.get()) == 0 && fsync(fileno(_output.get())) == 0;
}

// release hands the stream to fclose, so the File deleter does not close it a second time.
bool Conversion::closeOutput() { return fclose(_output.release()) == 0; }

}  // namespace histconv
