#pragma once
// The SDK's own small COM plumbing: reference counts, an owning interface pointer, BSTR
// and list helpers, and the count of live objects that DllCanUnloadNow reads.
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <string>
#include <vector>

namespace dvrsim {

// Objects, class-factory locks and running SDK threads of this module.
extern std::atomic<long> g_moduleLocks;

struct ModuleLock {
  ModuleLock() { ++g_moduleLocks; }
  ~ModuleLock() { --g_moduleLocks; }
  ModuleLock(const ModuleLock&) { ++g_moduleLocks; }
  ModuleLock& operator=(const ModuleLock&) = default;
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }  // NOLINT: implicit by design
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void Reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** Put() {
    Reset();
    return &p_;
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // Takes over a reference the caller already owns.
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  template <class Q>
  ComPtr<Q> As(REFIID iid) const {
    ComPtr<Q> q;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(q.Put()));
    return q;
  }

 private:
  T* p_ = nullptr;
};

// Reference count of one object; Release deletes the object at zero.
class RefCount {
 public:
  ULONG AddRef() { return static_cast<ULONG>(++n_); }
  template <class T>
  ULONG Release(T* self) {
    long n = --n_;
    if (n == 0) delete self;
    return static_cast<ULONG>(n);
  }

 private:
  std::atomic<long> n_{1};
  ModuleLock lock_;
};

inline std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }
inline HRESULT ReturnText(const std::wstring& s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A VARIANT holding a 1-D SAFEARRAY (lower bound 0) of VT_UNKNOWN elements.
HRESULT MakeObjectList(const std::vector<IUnknown*>& items, VARIANT* out);

// Boundary of every COM method: nothing thrown gets out.
template <class F>
HRESULT Guard(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace dvrsim
