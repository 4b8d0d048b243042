// Owning smart pointers for COM interfaces.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <type_traits>
#include <memory>
#include <utility>

namespace ATL {

// Owns one reference to p: each non-null pointer taken by construction or assignment is AddRef'd
// and later released on destruction or replacement, while Attach and Detach move a reference in or
// out without counting.
template <class T>
class CComPtr {
 public:
  T* p = nullptr;

  CComPtr() noexcept = default;
  CComPtr(T* raw) noexcept : p(raw) {  // NOLINT: implicit, as the platform's users expect
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* raw) noexcept {
    // The new pointer is AddRef'd before the old one is released, so assigning an interface kept
    // alive only through the old object still works; self-assignment is skipped.
    if (raw != p) {
      if (raw) raw->AddRef();
      T* old = p;
      p = raw;
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  // The source's reference moves over without AddRef; the old one is released last, once this
  // object is consistent.
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      T* old = p;
      p = other.p;
      other.p = nullptr;
      if (old) old->Release();
    }
    return *this;
  }

  operator T*() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  T* operator->() const noexcept { return p; }
  // For out parameters; the pointer must be empty (it is not released here).
  T** operator&() noexcept { return &p; }
  bool operator!() const noexcept { return p == nullptr; }

  void Release() noexcept {
    // p is cleared before Release, so code run by the final Release that reaches this pointer
    // finds it empty.
    if (T* old = p) {
      p = nullptr;
      old->Release();
    }
  }
  // Takes over raw's reference without AddRef, dropping the current one.
  void Attach(T* raw) noexcept {
    if (p) p->Release();
    p = raw;
  }
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }

  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr,
                           DWORD context = CLSCTX_ALL) noexcept {
    // The held reference is dropped first because CoCreateInstance writes the new interface
    // straight into p.
    Release();
    return ::CoCreateInstance(clsid, outer, context, __uuidof(T), reinterpret_cast<void**>(&p));
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An empty pointer also gives E_POINTER, with *out already cleared.
    if (!p) return E_POINTER;
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
  }
  // True when both point to the same object (compared through IUnknown).
  bool IsEqualObject(IUnknown* other) const noexcept {
    if (!p && !other) return true;
    if (!p || !other) return false;
    // Each side is reduced to its IUnknown, which COM makes the same pointer for every interface
    // of one object; a and b release those extra references on return.
    CComPtr<IUnknown> a, b;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a.p));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b.p));
    return a.p == b.p;
  }
};

// A CComPtr filled by QueryInterface from any interface it is given.
template <class T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(T* raw) noexcept : CComPtr<T>(raw) {}  // NOLINT: implicit
  CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
  CComQIPtr(IUnknown* unknown) noexcept {  // NOLINT: implicit
    // A failed QueryInterface leaves p null and reports no error.
    if (unknown) unknown->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&this->p));
  }
  template <class U,
            class = std::enable_if_t<!std::is_same_v<U, T> && !std::is_same_v<U, IUnknown>>>
  CComQIPtr(const CComPtr<U>& other) noexcept : CComQIPtr(static_cast<IUnknown*>(other.p)) {}

  CComQIPtr& operator=(T* raw) noexcept {
    CComPtr<T>::operator=(raw);
    return *this;
  }
  CComQIPtr& operator=(const CComQIPtr& other) noexcept {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
  CComQIPtr& operator=(IUnknown* unknown) noexcept {
    T* found = nullptr;
    // The query runs before Attach releases the current reference, so assigning an interface of
    // the object already held works.
    if (unknown) unknown->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&found));
    this->Attach(found);
    return *this;
  }
};

}  // namespace ATL
