/*
 * Builds texts from a request's filter: operator names, the column number in a "QF<n>" name,
 * bounded appends to a fixed buffer, and a WHERE clause. buildWhereClause walks the filter
 * conditions in order and names each QF column by its attribute from the userDataInfo when one is
 * found. It then writes the operator and the value and joins the terms with their logical
 * operators. Every write goes through appendText, so a piece that does not fit is left out whole
 * instead of being written in part.
 */
#include "filterText.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ogx_types.h"
#include "qtr1.h"
#include "qyogx.h"
#include "userDataInfo.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// The index is the operator code minus one: code 1 is "EQ", code 10 "LIKE".
const char* const kOperators[] = {"EQ", "NE", "GE", "LE", "LT", "GT", "OR", "AND", "NOT", "LIKE"};

}  // namespace

const char* filterOperatorText(int oper) {
  return oper >= 1 && oper <= 10 ? kOperators[oper - 1] : "??";
}

int qfColumnNumber(const char* columnName) {
  if (strncmp(columnName, "QF", 2) != 0) return -1;
  const char* digits = columnName + 2;
  // Example: "QF12" gives 12, while "QF", "QF-3" and "QF1x" give -1; checking the first digit here
  // keeps out the signs and leading blanks that strtol would accept.
  if (*digits < '0' || *digits > '9') return -1;
  char* end = nullptr;
  long n = strtol(digits, &end, 10);
  // Trailing characters and values above 32767 are refused.
  if (*end != '\0' || n < 0 || n > 32767) return -1;
  return static_cast<int>(n);
}

bool appendText(char* text, size_t size, const char* format, ...) {
  size_t used = strlen(text);
  // With no room left, not even for the terminator, nothing is written.
  if (used >= size) return false;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text + used, size - used, format, args);
  va_end(args);
  // vsnprintf answers the full length it wanted, so a value at or above the room left means the
  // piece was cut; the old terminator is put back to drop it.
  if (n < 0 || static_cast<size_t>(n) >= size - used) {
    text[used] = '\0';
    return false;
  }
  return true;
}

int buildWhereClause(qyogx& request, const userDataInfo* udi, char* text, int size) {
  QTR1_FUNCTION("yqz_gravena_agent::buildWhereClause");
  // The clause starts over whatever text held; if no condition is used it stays "WHERE(" and the
  // result is 0.
  snprintf(text, static_cast<size_t>(size), "WHERE(");
  size_t sz = static_cast<size_t>(size);
  bool added = false;
  bool closed = false;
  ROZ1_OZUZOROVEV f;
  // The filter walk restarts so that each call sees the conditions from the first.
  request.ResetGetFilterInfo();
  while (request.GetFilterInfo(&f) != OGX_FILTER_END) {
    if (f.dataType == OGX_DATATYPE_CHAR || f.dataType == OGX_DATATYPE_CSTRING)
      QTR1_TRACE_IF(QTR1_FLOW,
                    "columnName <%s> dataType %d compareOperator %d value <%.*s> valueLen %d logicalOperator %d\n",
                    f.columnName, f.dataType, f.compareOperator, static_cast<int>(f.valueLength),
                    f.value ? f.value : "", f.valueLength, f.logicalOperator);
    else
      QTR1_TRACE_IF(QTR1_FLOW,
                    "columnName <%s> dataType %d compareOperator %d valueLen %d logicalOperator %d\n",
                    f.columnName, f.dataType, f.compareOperator, f.valueLength, f.logicalOperator);
    // ORIGINNODE, conditions without a compare operator and columns not named "QF..." are left out
    // of the clause.
    if (strcmp(f.columnName, "ORIGINNODE") == 0 || f.compareOperator == 0 ||
        strncmp(f.columnName, "QF", 2) != 0)
      continue;
    int col = qfColumnNumber(f.columnName);
    // Column 0, names that qfColumnNumber refuses and columns unknown to udi fall back to the
    // filter's own column name.
    const attrInfo_t* c = udi != nullptr && col > 0 ? udi->getColumn(col) : nullptr;
    if (c != nullptr) {
      QTR1_TRACE_IF(QTR1_DETAIL, "AttrInfo: colName<%s> attrName<%s> attrType<%d>", f.columnName,
                    c->attrName, c->type);
      appendText(text, sz, "%s", c->attrName);
    } else {
      appendText(text, sz, "%s", f.columnName);
    }
    // The compare operator is written only when no function type is set.
    if (f.functionType == 0) {
      if (f.compareOperator >= 1 && f.compareOperator <= 10) {
        appendText(text, sz, " %s ", filterOperatorText(f.compareOperator));
      } else {
        appendText(text, sz, " ?? ");
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Unrecognized where clause compare operator<%d>\n",
                      f.compareOperator);
      }
    }
    const char* v = f.value;
    switch (f.dataType) {
      case OGX_DATATYPE_CHAR:
      case OGX_DATATYPE_CSTRING:
        appendText(text, sz, "%.*s", static_cast<int>(f.valueLength), v != nullptr ? v : "");
        break;
      case OGX_DATATYPE_DECIMAL:
      case OGX_DATATYPE_INT4:
        // Numeric values are copied out of the byte buffer, which needs no alignment; a value
        // shorter than its type writes nothing.
        if (v != nullptr && f.valueLength >= 4) {
          int32_t x;
          memcpy(&x, v, 4);
          appendText(text, sz, "%d", static_cast<int>(x));
        }
        break;
      case OGX_DATATYPE_INT2:
        if (v != nullptr && f.valueLength >= 2) {
          int16_t x;
          memcpy(&x, v, 2);
          appendText(text, sz, "%d", static_cast<int>(x));
        }
        break;
      case OGX_DATATYPE_UINT2:
        if (v != nullptr && f.valueLength >= 2) {
          uint16_t x;
          memcpy(&x, v, 2);
          appendText(text, sz, "%u", static_cast<unsigned>(x));
        }
        break;
      case OGX_DATATYPE_FLOAT:
        if (v != nullptr && f.valueLength >= 4) {
          float x;
          memcpy(&x, v, 4);
          appendText(text, sz, "%f", static_cast<double>(x));
        }
        break;
      case OGX_DATATYPE_DOUBLE:
        if (v != nullptr && f.valueLength >= 8) {
          double x;
          memcpy(&x, v, 8);
          appendText(text, sz, "%f", x);
        }
        break;
      default:
        QTR1_TRACE_IF(QTR1_ERROR, "Unknown type %d for column <%s>", f.dataType, f.columnName);
        break;
    }
    // closed records whether the last used term ended the clause; each further used term reopens
    // it.
    added = true;
    closed = false;
    // A logical operator below 1 closes the parenthesis; later conditions are still appended after
    // it.
    if (f.logicalOperator < 1) {
      appendText(text, sz, ")");
      closed = true;
      QTR1_TRACE_IF(QTR1_FLOW, "Using whereClause <%s>\n", text);
    } else if (f.logicalOperator == OGX_LOGICAL_OR) {
      appendText(text, sz, " OR ");
    } else if (f.logicalOperator == OGX_LOGICAL_AND) {
      appendText(text, sz, " AND ");
    } else {
      appendText(text, sz, " ?? ");
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Unrecognized where clause logical operator<%d>\n",
                    f.logicalOperator);
    }
  }
  // Example: a term on QF3 equal to 5 joined with AND, followed only by an ORIGINNODE condition,
  // leaves "WHERE(attr EQ 5 AND "; the trailing " AND " is cut and ")" is appended, giving
  // "WHERE(attr EQ 5)".
  if (added && !closed) {
    // The last condition used was followed only by skipped ones: drop the
    // dangling operator and close the clause.
    size_t n = strlen(text);
    static const char* const kTails[] = {" AND ", " OR ", " ?? "};
    for (const char* tail : kTails) {
      size_t tl = strlen(tail);
      if (n >= tl && strcmp(text + n - tl, tail) == 0) {
        text[n - tl] = '\0';
        break;
      }
    }
    appendText(text, sz, ")");
  }
  return added ? 1 : 0;
}
