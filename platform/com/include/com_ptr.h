// Smart pointers over COM interfaces and a reference-counted implementation
// base for servers.
#pragma once

#include <atomic>
#include <string>

#include "com_base.h"

namespace com {

// Holds one reference to an interface. `operator->` on an empty pointer
// throws ComError(E_POINTER), so a call through a missing object becomes a
// COM failure the caller catches like any other.
template <class I>
class Ptr {
 public:
  Ptr() = default;
  // Takes a new reference to `object` (null allowed).
  explicit Ptr(I* object) : _p(object) {
    if (_p) _p->AddRef();
  }
  Ptr(const Ptr& other) : Ptr(other._p) {}
  Ptr(Ptr&& other) noexcept : _p(other._p) { other._p = nullptr; }
  Ptr& operator=(Ptr other) noexcept {
    I* old = _p;
    _p = other._p;
    other._p = old;
    return *this;
  }
  ~Ptr() { reset(); }

  I* operator->() const {
    if (!_p) throw ComError(E_POINTER);
    return _p;
  }
  I* get() const { return _p; }
  explicit operator bool() const { return _p != nullptr; }

  // Drops the reference held.
  void reset() {
    I* old = _p;
    _p = nullptr;
    if (old) old->Release();
  }
  // Empties the pointer and gives its slot to a call that hands back an
  // object with one reference held.
  I** put() {
    reset();
    return &_p;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  // Creates the object of a class: a text that begins with "{" is a class
  // id, any other a ProgID.
  HRESULT createInstance(const std::string& progIdOrClsid, DWORD context = CLSCTX_ALL) {
    CLSID clsid;
    HRESULT hr = !progIdOrClsid.empty() && progIdOrClsid[0] == '{'
                     ? CLSIDFromString(progIdOrClsid, &clsid)
                     : CLSIDFromProgID(progIdOrClsid, &clsid);
    if (FAILED(hr)) {
      reset();
      return hr;
    }
    return CoCreateInstance(clsid, nullptr, context, I::kIid, putVoid());
  }

  // Asks `from` for this pointer's interface: E_POINTER when `from` is
  // empty, E_NOINTERFACE when it has none (this pointer is then empty).
  template <class Other>
  HRESULT queryFrom(const Ptr<Other>& from) {
    if (!from) {
      reset();
      return E_POINTER;
    }
    return from.get()->QueryInterface(I::kIid, putVoid());
  }

 private:
  I* _p = nullptr;
};

// Implements IUnknown for one interface `I`: answers I::kIid and
// IUnknown::kIid, deletes itself at the last Release. Objects are made with
// new and start with no reference; hand them out through a Ptr or after
// AddRef.
template <class I>
class Object : public I {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == I::kIid || iid == IUnknown::kIid) {
      *object = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++_refs; }
  ULONG Release() override {
    ULONG left = --_refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> _refs{0};
};

}  // namespace com
