// Reference-counted COM objects: the root base with its reference count, the
// interface tables that answer QueryInterface, and CComObject, which completes
// a class into a creatable object that holds a module lock while it lives.
//
//   class CFoo : public CComObjectRootEx<CComMultiThreadModel>, public IFoo {
//    public:
//     BEGIN_COM_MAP(CFoo)
//       COM_INTERFACE_ENTRY(IFoo)
//     END_COM_MAP()
//   };
//   CComObject<CFoo>* p; CComObject<CFoo>::CreateInstance(&p);
#pragma once

#include <windows.h>
#include <objbase.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

#include "atl/critical_section.h"
#include "atl/hresult.h"
#include "atl/module.h"

namespace ATL {

// One row of an interface table: the interface's IID and the offset of the
// interface's base subobject within the class. A null IID ends the table.
struct CComMapEntry {
  const IID* iid;
  std::ptrdiff_t offset;
};

// The offset of base Base within Derived, without an object at hand.
template <class Derived, class Base>
std::ptrdiff_t ComBaseOffset() noexcept {
  // Any suitably aligned address will do: only pointer arithmetic happens.
  constexpr std::uintptr_t probe = 0x10000;
  Derived* derived = reinterpret_cast<Derived*>(probe);
  return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(static_cast<Base*>(derived)) -
                                     probe);
}

class CComObjectRootBase {
 public:
  // Two-phase construction: CreateInstance calls FinalConstruct after the
  // constructor, FinalRelease before the destructor.
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

  // The first entry answers IID_IUnknown, so identity comparisons work.
  static HRESULT InternalQueryInterface(void* object, const CComMapEntry* entries, REFIID iid,
                                        void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!entries || !entries->iid) return E_NOINTERFACE;
    if (::IsEqualIID(iid, IID_IUnknown)) {
      *ppv = static_cast<char*>(object) + entries->offset;
    } else {
      for (const CComMapEntry* e = entries; e->iid; ++e) {
        if (::IsEqualIID(iid, *e->iid)) {
          *ppv = static_cast<char*>(object) + e->offset;
          break;
        }
      }
    }
    if (!*ppv) return E_NOINTERFACE;
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
  }

 protected:
  LONG m_dwRef = 0;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  using _ThreadModel = ThreadModel;

  ULONG InternalAddRef() noexcept { return static_cast<ULONG>(ThreadModel::Increment(&m_dwRef)); }
  ULONG InternalRelease() noexcept { return static_cast<ULONG>(ThreadModel::Decrement(&m_dwRef)); }
  // The object's own lock (a no-op under the models without one).
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 private:
  typename ThreadModel::AutoCriticalSection m_critsec;
};

// One module lock, held from before the object's own construction until after
// its last destructor: an object that stops a thread in its destructor keeps
// the module alive until that thread has ended.
class CComObjectModuleLock {
 protected:
  CComObjectModuleLock() { AtlModule().Lock(); }
  ~CComObjectModuleLock() { AtlModule().Unlock(); }
  CComObjectModuleLock(const CComObjectModuleLock&) = delete;
  CComObjectModuleLock& operator=(const CComObjectModuleLock&) = delete;
};

// Builds an Object (a completed COM class) with a reference count of 0 and
// runs its FinalConstruct; a failure deletes it and is returned.
template <class Object>
HRESULT CreateComObject(Object** pp) noexcept {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  Object* p = nullptr;
  try {
    p = new Object();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CAtlException& e) {
    return e.m_hr;
  }
  HRESULT hr;
  // Guards against FinalConstruct handing out and dropping a reference.
  p->InternalAddRef();
  try {
    hr = p->FinalConstruct();
  } catch (const CAtlException& e) {
    hr = e.m_hr;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  p->InternalRelease();
  if (FAILED(hr)) {
    delete p;
    return hr;
  }
  *pp = p;
  return hr;
}

// Completes Base into a heap object: IUnknown from the base's interface table,
// deletion on the last Release, and one module lock for the object's life. The
// lock base comes first, so it is built first and destroyed last.
template <class Base>
class CComObject : private CComObjectModuleLock, public Base {
 public:
  CComObject() = default;
  virtual ~CComObject() {
    // A reference taken and dropped during FinalRelease must not delete twice.
    this->m_dwRef = -(LONG_MAX / 2);
    this->FinalRelease();
  }

  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG count = this->InternalRelease();
    if (count == 0) delete this;
    return count;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }

  // Creates an object with a reference count of 0; the caller adds the first
  // reference. A failed FinalConstruct deletes the object and is returned.
  static HRESULT CreateInstance(CComObject<Base>** pp) noexcept { return CreateComObject(pp); }
};

}  // namespace ATL

#define BEGIN_COM_MAP(cls)                                   \
 public:                                                     \
  using _ComMapClass = cls;                                  \
  static const ::ATL::CComMapEntry* _GetEntries() noexcept { \
    static const ::ATL::CComMapEntry entries[] = {
#define COM_INTERFACE_ENTRY(itf) {&__uuidof(itf), ::ATL::ComBaseOffset<_ComMapClass, itf>()},
#define COM_INTERFACE_ENTRY_IID(iid, itf) {&(iid), ::ATL::ComBaseOffset<_ComMapClass, itf>()},
// Answers itf through the base via, where itf is reachable by more than one path.
#define COM_INTERFACE_ENTRY2(itf, via) {&__uuidof(itf), ::ATL::ComBaseOffset<_ComMapClass, via>()},
#define END_COM_MAP()                                                \
  { nullptr, 0 }                                                     \
  }                                                                  \
  ;                                                                  \
  return entries;                                                    \
  }                                                                  \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppv) noexcept { \
    return InternalQueryInterface(this, _GetEntries(), iid, ppv);    \
  }                                                                  \
  STDMETHOD_(ULONG, AddRef)() override = 0;                          \
  STDMETHOD_(ULONG, Release)() override = 0;                         \
  STDMETHOD(QueryInterface)(REFIID, void**) override = 0;
