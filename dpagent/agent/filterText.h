// Texts the provider requests write from a request's filter: the names of
// the compare operators, the column numbers of "QF<n>" names, bounded
// appends, and the WHERE clause of a demand request.
#pragma once

#include <cstddef>

class qyogx;
class userDataInfo;

// "EQ", "NE", ... "LIKE" for the operators 1 to 10, else "??".
const char* filterOperatorText(int oper);
// The column number named by "QF<n>", or -1.
int qfColumnNumber(const char* columnName);
// Appends to `text` (of `size` bytes); false, with `text` unchanged, when it
// did not fit.
bool appendText(char* text, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// "WHERE(...)" in `text` (of `size` bytes) from the filter of `request`, the
// QF columns named by their attributes in `udi` (may be null); 1 when a term
// was added, else 0.
int buildWhereClause(qyogx& request, const userDataInfo* udi, char* text, int size);
