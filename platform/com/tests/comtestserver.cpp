// A server library for the COM stand-in's tests: one counter class.
#include <atomic>

#include "TestServer.h"
#include "com_ptr.h"

namespace {

// Counts the library's Counter objects, shared by all threads; get_Live reports it.
std::atomic<int32_t> live{0};

class Counter : public com::Object<ITestCounter> {
 public:
  Counter() { ++live; }
  ~Counter() override { --live; }
  HRESULT Add(int32_t step, HRESULT failWith, int32_t* value) override {
    // The negative-step check comes before the pointer check, so failWith is returned even when
    // value is null.
    if (step < 0) return failWith;
    if (!value) return E_POINTER;
    _value += step;
    *value = _value;
    return S_OK;
  }
  HRESULT get_Live(int32_t* value) override {
    if (!value) return E_POINTER;
    *value = live;
    return S_OK;
  }

 private:
  int32_t _value = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT ComCreateObject(const CLSID* clsid,
                                                                          IUnknown** object) {
  if (!clsid || !object) return E_POINTER;
  *object = nullptr;
  if (*clsid != kTestCounterClsid) return E_FAIL;
  ITestCounter* counter = new Counter;
  // This reference is the creation reference, which CoCreateInstance releases after its
  // QueryInterface.
  counter->AddRef();
  *object = counter;
  return S_OK;
}
