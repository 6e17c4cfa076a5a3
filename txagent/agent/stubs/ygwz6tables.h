// The 22 generated table units of the agent, in the loader's registration
// order.
#pragma once

#include "Z6ColumnInfo.h"

struct Z6TableUnit {
  const Z6TableLayout* layout;
  unsigned long (*registerTable)();                // yz6_<t>_register
  unsigned long (*eventArrived)(char*, int);       // event tables only, else null
  const char* unit;                                // the unit's name
};

enum { kZ6TableCount = 22 };
extern const Z6TableUnit kZ6TableUnits[kZ6TableCount];
