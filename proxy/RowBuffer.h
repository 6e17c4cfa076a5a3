// The rows an agent sent for one per-node request, and the data handlers
// that decide how new rows are stored and when read rows are freed.
//
// Locking: a row buffer is changed only under its request's lock.
#pragma once

#include <cstdint>

class RowBuffer;

// How a proxy request stores rows for its targets. One handler is shared by
// many requests; it keeps no state of its own.
class DataHandler {
 public:
  virtual ~DataHandler() = default;
  /// Stores `rows` (new[] storage, taken over) in `buffer`.
  virtual void StoreRows(RowBuffer* buffer, char* rows, uint32_t rowSize, uint32_t rowCount) = 0;
  /// A read past the end of `buffer`'s rows (its read count already counted).
  virtual void EndOfRows(RowBuffer* buffer) = 0;
};

// Replaces the old rows; frees them at the given read past their end.
class ReplacingDataHandler : public DataHandler {
 public:
  explicit ReplacingDataHandler(uint16_t readsPastEnd) : _readsPastEnd(readsPastEnd) {}
  void StoreRows(RowBuffer* buffer, char* rows, uint32_t rowSize, uint32_t rowCount) override;
  void EndOfRows(RowBuffer* buffer) override;

 private:
  uint16_t _readsPastEnd;
};

// Appends new rows to the old ones; clears the buffer at its end.
class AppendingDataHandler : public DataHandler {
 public:
  void StoreRows(RowBuffer* buffer, char* rows, uint32_t rowSize, uint32_t rowCount) override;
  void EndOfRows(RowBuffer* buffer) override;
};

class RowBuffer {
 public:
  RowBuffer() = default;
  ~RowBuffer() { ClearRows(); }
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;

  /// Takes `rows` (new[] storage) in place of the old ones; read count 0.
  void SetRows(char* rows, uint32_t rowSize, uint32_t rowCount);
  void ClearRows() { SetRows(nullptr, 0, 0); }
  /// The row at `index`, or null past the end: then one more read past the
  /// end is counted and `handler` decides what becomes of the rows.
  const char* NextRow(uint32_t index, DataHandler* handler);

  const char* Rows() const { return _rows; }
  uint32_t RowSize() const { return _rowSize; }
  uint32_t RowCount() const { return _rowCount; }
  uint16_t ReadCount() const { return _readCount; }

 private:
  char* _rows = nullptr;
  // 32 bits, where 16 would cut a wide row's size.
  uint32_t _rowSize = 0;
  uint16_t _readCount = 0;
  uint32_t _rowCount = 0;
};
