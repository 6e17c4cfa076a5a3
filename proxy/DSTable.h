// Table descriptions: the columns of the rows a proxy request asks for, as
// the sample intake reads them to widen and translate received rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Column types of a table description.
enum : int32_t {
  DSCOL_BYTES = 0,
  DSCOL_INT16 = 2,
  DSCOL_BYTES3 = 3,
  DSCOL_INT32 = 4,
  DSCOL_CHAR_448 = 448,
  DSCOL_CHAR_449 = 449,
  DSCOL_GRAPHIC_450 = 450,
  DSCOL_GRAPHIC_451 = 451,
  DSCOL_CHAR_452 = 452,
  DSCOL_CHAR_453 = 453,
  DSCOL_INT32_456 = 456,
  DSCOL_INT32_457 = 457,
  DSCOL_DOUBLE_460 = 460,
  DSCOL_DOUBLE_461 = 461,
  DSCOL_FLOAT_480 = 480,
  DSCOL_FLOAT_481 = 481,
  DSCOL_INT32_496 = 496,
  DSCOL_INT32_497 = 497,
  DSCOL_INT16_500 = 500,
  DSCOL_INT16_501 = 501,
  DSCOL_BITSTRING = 1008,
  DSCOL_UTF8_1018 = 1018,
  DSCOL_UTF8_1019 = 1019,
  DSCOL_WIDE_1020 = 1020,
  DSCOL_WIDE_1021 = 1021,
  DSCOL_UTF8_1022 = 1022,
  DSCOL_UTF8_1023 = 1023,
};

enum : size_t { DSCOLUMN_NAME_FIELD = 12 };

struct DSColumn {
  /// The name keeps at most 11 characters.
  DSColumn(const char* name, int32_t type, int32_t length, int32_t offset);

  char name[DSCOLUMN_NAME_FIELD] = {};
  int32_t type;
  int32_t length;  // bytes
  int32_t offset;  // bytes from the start of the row
};

class DSTable {
 public:
  explicit DSTable(const char* name);
  DSTable(const DSTable& other);
  DSTable& operator=(const DSTable&) = delete;

  /// Takes the column; the row size grows to cover it.
  void AddColumn(DSColumn* column);
  /// The column's offset plus `base`, or 0 when the table has no such column.
  int32_t ColumnOffset(const char* name, int32_t base) const;
  /// The row size received rows are widened to: the larger of the columns'
  /// extent and the requested row size.
  int32_t RowSize() const { return _requestedRowSize > _rowSize ? _requestedRowSize : _rowSize; }
  void SetRequestedRowSize(int32_t size) { _requestedRowSize = size; }
  const char* Name() const { return _name.c_str(); }
  const std::vector<std::unique_ptr<DSColumn>>& Columns() const { return _columns; }

 private:
  std::vector<std::unique_ptr<DSColumn>> _columns;
  int32_t _rowSize = 0;  // the largest offset + length of the columns
  int32_t _requestedRowSize = 0;
  std::string _name;
};
