// Creation of a class's objects through COM: CComCoClass gives a class its CLSID
// and class object; the singleton class factory builds one CComObjectCached and
// hands the same object to every request.
//
//   class CFoo : public CComCoClass<CFoo, &CLSID_Foo>, ... {
//     DECLARE_CLASSFACTORY_SINGLETON(CFoo)
//   };
//   CFoo::CreateClassObject(IID_IClassFactory, &factory);
#pragma once

#include <windows.h>
#include <objbase.h>

#include <climits>
#include <new>

#include "atl/com_object.h"
#include "atl/com_ptr.h"
#include "atl/critical_section.h"
#include "atl/module.h"

namespace ATL {

// An object a class factory keeps: it holds a module lock only while someone
// besides the factory holds a reference (the count is above 1).
template <class Base>
class CComObjectCached : public Base {
 public:
  CComObjectCached() = default;
  virtual ~CComObjectCached() {
    this->m_dwRef = -(LONG_MAX / 2);
    this->FinalRelease();
  }

  STDMETHOD_(ULONG, AddRef)() override {
    const ULONG count = this->InternalAddRef();
    if (count == 2) AtlModule().Lock();
    return count;
  }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG count = this->InternalRelease();
    if (count == 0)
      delete this;
    else if (count == 1)
      AtlModule().Unlock();
    return count;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }

  // A new object with a reference count of 0, FinalConstruct done.
  static HRESULT CreateInstance(CComObjectCached<Base>** pp) noexcept {
    return CreateComObject(pp);
  }
};

// The class object of a class with one object per process. The first creation
// request builds it; the factory keeps one reference until it is released itself.
// Aggregation is refused. Any thread.
template <class T>
class CComClassFactorySingleton : public IClassFactory {
 public:
  CComClassFactorySingleton() { AtlCheck(m_lock.Init()); }
  virtual ~CComClassFactorySingleton() { m_lock.Term(); }

  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override {
    return static_cast<ULONG>(::InterlockedIncrement(&m_ref));
  }
  STDMETHOD_(ULONG, Release)() override {
    const LONG count = ::InterlockedDecrement(&m_ref);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CComPtr<IUnknown> object;
    {
      CComCritSecLock<CComCriticalSection> lock(m_lock);
      if (!m_object) {
        CComObjectCached<T>* created = nullptr;
        const HRESULT hr = CComObjectCached<T>::CreateInstance(&created);
        if (FAILED(hr)) return hr;
        // The factory's own reference: no module lock for it.
        created->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_object.p));
      }
      object = m_object;
    }
    return object->QueryInterface(iid, ppv);
  }
  STDMETHOD(LockServer)(BOOL lock) override {
    if (lock)
      AtlModule().Lock();
    else
      AtlModule().Unlock();
    return S_OK;
  }

 private:
  LONG m_ref = 0;
  CComCriticalSection m_lock;
  CComPtr<IUnknown> m_object;
};

// Gives class T its CLSID and its class object (T::_ClassFactory, the singleton
// factory unless T declares another).
template <class T, const CLSID* pclsid>
class CComCoClass {
 public:
  static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }

  // A new class object, answering iid.
  static HRESULT CreateClassObject(REFIID iid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    typename T::_ClassFactory* factory = nullptr;
    try {
      factory = new typename T::_ClassFactory();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const CAtlException& e) {
      return e.m_hr;
    }
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(iid, ppv);
    factory->Release();
    return hr;
  }
};

}  // namespace ATL

#define DECLARE_CLASSFACTORY_SINGLETON(cls) \
 public:                                    \
  using _ClassFactory = ::ATL::CComClassFactorySingleton<cls>;
