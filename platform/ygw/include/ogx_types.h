// Records, codes and enumerations shared by the agent framework and the
// tables that agents publish through it.
#pragma once

#include <cstdint>

class qyogx;
class TableManager;
class QyogxAutomationCapsule;

// Framework request parameters and context. Opaque to agents: a manager's
// factory passes both on to the qyogx constructor unchanged. Either may be
// null (a request built outside the framework, in tests); the request then
// has sample type 0, no situation, no subnodes, no filter and handle 0.
struct RequestDetail;
struct ContextInfo;

// Status codes of the framework. 0 is success everywhere.
enum : unsigned long {
  OGX_ERR_NO_MEMORY = 0x21060002,       // an object or a row could not be allocated
  OGX_ERR_DUPLICATE_TABLE = 0x21060003, // a manager of that application and table is registered
  OGX_ERR_BAD_ARGUMENT = 0x21060005,    // null manager, null row, row size 0
  OGX_ERR_NOT_OPEN = 0x21060006,        // the request is not one the framework opened
  OGX_ERR_INVALID_COLUMN = 0x21060007,  // column number outside the table
};

// GetFilterInfo's answer once every entry has been handed out.
enum { OGX_FILTER_END = 63 };

// Sample types of a request (qyogx::_get_sampletype).
enum _IntfSampleType {
  IntfSampleType_undefined = 0,
  IntfSampleType_exception = 1,  // a situation's repeated sample
  IntfSampleType_interval = 2,
  IntfSampleType_demand = 3,     // a report: every current row
  IntfSampleType_event = 4,
};

// Compare operators of a filter entry and of qyogx::IsException.
enum _IntfOper {
  IntfOper_EQ = 1,
  IntfOper_NE = 2,
  IntfOper_GE = 3,
  IntfOper_LE = 4,
  IntfOper_LT = 5,
  IntfOper_GT = 6,
  IntfOper_OR = 7,
  IntfOper_AND = 8,
  IntfOper_NOT = 9,
  IntfOper_LIKE = 10,
};

// Logical operator of a filter entry: how it joins the next entry.
enum { OGX_LOGICAL_OR = 7, OGX_LOGICAL_AND = 8 };

// Data types of a filter entry's value (the catalog's numeric SQL type codes).
enum {
  OGX_DATATYPE_UINT2 = 2,       // unsigned 16-bit integer, host byte order
  OGX_DATATYPE_VARCHAR = 448,   // text of valueLength bytes
  OGX_DATATYPE_CHAR = 452,      // blank-padded text of valueLength bytes
  OGX_DATATYPE_CSTRING = 460,   // text of valueLength bytes, terminated
  OGX_DATATYPE_FLOAT = 480,     // 4-byte float, host byte order
  OGX_DATATYPE_DECIMAL = 484,   // read as a signed 32-bit integer, host byte order
  OGX_DATATYPE_INT4 = 496,      // signed 32-bit integer, host byte order
  OGX_DATATYPE_INT2 = 500,      // signed 16-bit integer, host byte order
  OGX_DATATYPE_DOUBLE = 1000,   // 8-byte double, host byte order
};

// Column types of ColumnInfo.
enum : unsigned short {
  OGX_COLUMN_INT4 = 3,   // signed 4-byte integer
  OGX_COLUMN_INT2 = 5,   // signed 2-byte integer
  OGX_COLUMN_TEXT = 9,   // fixed-width character field, blank padded
  OGX_COLUMN_UTF8 = 12,  // fixed-width UTF-8 field
};

// One column of a table, filled by the table's GetColumnInfo. The name points
// at storage of the table that stays valid while the request lives.
struct ColumnInfo {
  const char* name;
  unsigned short offset;  // bytes from the start of the row
  unsigned short length;  // bytes
  unsigned short type;    // OGX_COLUMN_*
};

// One condition of a request's filter, as GetFilterInfo hands it out. The
// value points at storage of the request; it stays valid while the request
// lives. Conditions are joined left to right by their logical operator, AND
// binding closer than OR.
struct ROZ1_OZUZOROVEV {
  short logicalOperator;  // OGX_LOGICAL_OR, OGX_LOGICAL_AND, below 1: last entry
  short compareOperator;  // _IntfOper, 1 to 10
  int functionType;       // 0: plain value
  char columnName[33];    // upper-case column name, terminated
  int dataType;           // OGX_DATATYPE_*
  short valueLength;      // bytes at value
  char* value;
};
