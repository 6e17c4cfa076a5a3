// The interface of the tests' server library (comtestserver).
#pragma once

#include "com_base.h"

// {6D1B2C3A-0001-4E5F-8A9B-0C1D2E3F4A5B}
constexpr CLSID kTestCounterClsid = {0x6D1B2C3A, 0x0001, 0x4E5F,
                                     {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
// {6D1B2C3A-0002-4E5F-8A9B-0C1D2E3F4A5B}: the entry refuses it with E_FAIL.
constexpr CLSID kTestRefusedClsid = {0x6D1B2C3A, 0x0002, 0x4E5F,
                                     {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};

struct ITestCounter : IUnknown {
  static constexpr IID kIid = {0x6D1B2C3A, 0x1000, 0x4E5F,
                               {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
  // Adds `step` and hands back the new value; a negative step fails with
  // the HRESULT given as `failWith`.
  virtual HRESULT Add(int32_t step, HRESULT failWith, int32_t* value) = 0;
  // Objects of the library alive now.
  virtual HRESULT get_Live(int32_t* live) = 0;
};

// An interface the counter does not have.
struct ITestOther : IUnknown {
  static constexpr IID kIid = {0x6D1B2C3A, 0x2000, 0x4E5F,
                               {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
};
