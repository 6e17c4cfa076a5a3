/*
 * Keeps one new[] array of equal-size rows and lets a DataHandler decide how new rows are stored
 * and when read rows are freed. NextRow hands rows out by index; the first index past the end
 * counts one more read past the end and calls the handler's EndOfRows, which the replacing handler
 * answers by clearing after a set count and the appending handler by clearing at once.
 */
#include "RowBuffer.h"

#include <cstring>
#include <new>

#include "qtr1.h"

QTR1_UNIT("ypzrowbf", "01.00");

void RowBuffer::SetRows(char* rows, uint32_t rowSize, uint32_t rowCount) {
  delete[] _rows;
  _rows = rows;
  _rowSize = rows != nullptr ? rowSize : 0;
  _rowCount = rows != nullptr ? rowCount : 0;
  _readCount = 0;
}

const char* RowBuffer::NextRow(uint32_t index, DataHandler* handler) {
  // Computed in size_t, so index 70000 with 70000-byte rows gives offset 4,900,000,000 without
  // 32-bit wrap.
  if (index < _rowCount) return _rows + size_t{index} * _rowSize;
  // The count stops at 65535 instead of wrapping to 0.
  if (_readCount < UINT16_MAX) ++_readCount;
  if (handler != nullptr) handler->EndOfRows(this);
  return nullptr;
}

void ReplacingDataHandler::StoreRows(RowBuffer* buffer, char* rows, uint32_t rowSize,
                                     uint32_t rowCount) {
  buffer->SetRows(rows, rowSize, rowCount);
}

void ReplacingDataHandler::EndOfRows(RowBuffer* buffer) {
  // With readsPastEnd 2 the first read past the end keeps the rows (count 1) and the second frees
  // them (count 2).
  if (buffer->ReadCount() >= _readsPastEnd) buffer->ClearRows();
}

void AppendingDataHandler::StoreRows(RowBuffer* buffer, char* rows, uint32_t rowSize,
                                     uint32_t rowCount) {
  QTR1_FUNCTION("DataArrived");
  // Rows of another size cannot share one buffer: the new ones replace them.
  if (buffer->Rows() == nullptr || buffer->RowSize() != rowSize || rows == nullptr) {
    buffer->SetRows(rows, rowSize, rowCount);
    return;
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Appending new data to previous %d rows.", int(buffer->RowCount()));
  size_t oldBytes = size_t{buffer->RowCount()} * rowSize;
  size_t newBytes = size_t{rowCount} * rowSize;
  char* both = new (std::nothrow) char[oldBytes + newBytes];
  if (both == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Out of memory, can't save old events, overwriting with new events!");
    buffer->SetRows(rows, rowSize, rowCount);
    return;
  }
  memcpy(both, buffer->Rows(), oldBytes);
  memcpy(both + oldBytes, rows, newBytes);
  uint32_t count = buffer->RowCount() + rowCount;
  // The new rows were copied, so their storage is freed: 3 old and 2 new 16-byte rows become one
  // 80-byte array of 5 rows.
  delete[] rows;
  buffer->SetRows(both, rowSize, count);
}

void AppendingDataHandler::EndOfRows(RowBuffer* buffer) { buffer->ClearRows(); }
