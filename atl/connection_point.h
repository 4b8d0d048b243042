// Server-side connection points: IConnectionPointImpl keeps the sinks of one
// outgoing interface; IConnectionPointContainerImpl finds and lists the
// connection points of the class's connection point map.
//
//   BEGIN_CONNECTION_POINT_MAP(CFoo)
//     CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
//     CONNECTION_POINT_ENTRY(DIID__FooEvents)
//   END_CONNECTION_POINT_MAP()
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <new>
#include <vector>

#include "atl/com_object.h"
#include "atl/com_ptr.h"

namespace ATL {

// One row of a connection point map: the outgoing interface's IID and a function that finds that
// interface's connection point inside an object of T.
template <class T>
struct CConnectionPointEntry {
  const IID* iid;  // null ends the map
  // Returns a pointer without adding a reference; FindConnectionPoint adds one, and the
  // enumerator's CComPtr adds one when it stores it.
  IConnectionPoint* (*get)(T* object);
};

// The connection point of outgoing interface *piid of class T. It is a COM
// object of its own identity whose references count on T's object. The sink
// list is guarded by T's object lock; cookies are list positions + 1.
template <class T, const IID* piid>
class IConnectionPointImpl {
 public:
  IConnectionPointImpl() : m_point(this) {}
  IConnectionPointImpl(const IConnectionPointImpl&) = delete;
  IConnectionPointImpl& operator=(const IConnectionPointImpl&) = delete;

  IConnectionPoint* GetConnectionPoint() { return &m_point; }

  // References to the connected sinks, in list order (null where one left).
  std::vector<CComPtr<IUnknown>> SnapshotSinks() {
    T* owner = static_cast<T*>(this);
    owner->Lock();
    std::vector<CComPtr<IUnknown>> copy;
    try {
      copy = m_vec;
    } catch (...) {
      owner->Unlock();
      throw;
    }
    owner->Unlock();
    return copy;
  }

 protected:
  // Slot i holds the sink with cookie i + 1; Unadvise empties a slot rather than removing it, so
  // other cookies keep their positions, and Advise refills the first empty slot.
  std::vector<CComPtr<IUnknown>> m_vec;

 private:
  // Has no reference count of its own: AddRef and Release go to the owning object, so a client
  // holding the point keeps that object alive.
  class CPoint : public IConnectionPoint {
   public:
    explicit CPoint(IConnectionPointImpl* impl) : m_impl(impl) {}

    // Answers only IUnknown and IConnectionPoint, so its IUnknown differs from the owner's.
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IConnectionPoint)) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return Owner()->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return Owner()->Release(); }

    STDMETHOD(GetConnectionInterface)(IID* iid) override {
      if (!iid) return E_POINTER;
      *iid = *piid;
      return S_OK;
    }
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** container) override {
      if (!container) return E_POINTER;
      return Owner()->QueryInterface(IID_IConnectionPointContainer,
                                     reinterpret_cast<void**>(container));
    }
    STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override {
      if (!cookie) return E_POINTER;
      *cookie = 0;
      if (!sink) return E_POINTER;
      CComPtr<IUnknown> typed;
      // The sink is kept as the outgoing interface it answers, not as the IUnknown it was passed
      // as.
      if (FAILED(sink->QueryInterface(*piid, reinterpret_cast<void**>(&typed.p))))
        return CONNECT_E_CANNOTCONNECT;
      T* owner = Owner();
      owner->Lock();
      HRESULT hr = S_OK;
      try {
        std::vector<CComPtr<IUnknown>>& list = m_impl->m_vec;
        std::size_t slot = 0;
        while (slot < list.size() && list[slot]) ++slot;
        if (slot == list.size())
          list.push_back(typed);
        else
          list[slot] = typed;
        *cookie = static_cast<DWORD>(slot + 1);
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      }
      owner->Unlock();
      return hr;
    }
    STDMETHOD(Unadvise)(DWORD cookie) override {
      // Declared before the lock is taken so it is destroyed after Unlock, since the sink's
      // Release may run code that calls back into this object.
      CComPtr<IUnknown> released;  // released outside the lock
      T* owner = Owner();
      owner->Lock();
      std::vector<CComPtr<IUnknown>>& list = m_impl->m_vec;
      // Cookie 0, a cookie past the end, or one already unadvised (an empty slot) is unknown; e.g.
      // unadvising cookie 2 twice fails the second time.
      const bool known = cookie != 0 && cookie <= list.size() && list[cookie - 1];
      if (known) released.Attach(list[cookie - 1].Detach());
      owner->Unlock();
      return known ? S_OK : CONNECT_E_NOCONNECTION;
    }
    STDMETHOD(EnumConnections)(IEnumConnections**) override { return E_NOTIMPL; }

   private:
    // Valid because T derives from this IConnectionPointImpl, which CONNECTION_POINT_ENTRY relies
    // on too.
    T* Owner() const { return static_cast<T*>(m_impl); }
    IConnectionPointImpl* m_impl;
  };

  CPoint m_point;
};

template <class T>
using IPropertyNotifySinkCP = IConnectionPointImpl<T, &IID_IPropertyNotifySink>;

// Lists connection points in map order.
class CComEnumConnectionPoints : public CComObjectRootEx<CComMultiThreadModel>,
                                 public IEnumConnectionPoints {
 public:
  BEGIN_COM_MAP(CComEnumConnectionPoints)
  COM_INTERFACE_ENTRY(IEnumConnectionPoints)
  END_COM_MAP()

  std::vector<CComPtr<IConnectionPoint>> m_points;
  // Index of the next point Next hands out; Skip never moves it past the end.
  ULONG m_next = 0;

  STDMETHOD(Next)(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    // fetched may be null only when exactly one point is asked for.
    if (!points || (count != 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    Lock();
    for (; n < count && m_next < m_points.size(); ++n, ++m_next)
      m_points[m_next].CopyTo(&points[n]);
    Unlock();
    if (fetched) *fetched = n;
    // Example: 3 points with m_next at 2 and count 2 copy one point, set *fetched to 1 and return
    // S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHOD(Skip)(ULONG count) override {
    Lock();
    m_next =
        m_next + count > m_points.size() ? static_cast<ULONG>(m_points.size()) : m_next + count;
    Unlock();
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    m_next = 0;
    return S_OK;
  }
  STDMETHOD(Clone)(IEnumConnectionPoints** clone) override {
    if (!clone) return E_POINTER;
    *clone = nullptr;
    CComObject<CComEnumConnectionPoints>* copy = nullptr;
    HRESULT hr = CComObject<CComEnumConnectionPoints>::CreateInstance(&copy);
    if (FAILED(hr)) return hr;
    // The reference held while the copy is filled; the Release after QueryInterface leaves only
    // the caller's reference, or deletes the copy if the query failed.
    copy->AddRef();
    Lock();
    // Points and position are copied under this enumerator's lock, so the clone starts where this
    // one stands.
    copy->m_points = m_points;
    copy->m_next = m_next;
    Unlock();
    hr = copy->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(clone));
    copy->Release();
    return hr;
  }
};

template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** points) override {
    if (!points) return E_POINTER;
    *points = nullptr;
    CComObject<CComEnumConnectionPoints>* list = nullptr;
    HRESULT hr = CComObject<CComEnumConnectionPoints>::CreateInstance(&list);
    if (FAILED(hr)) return hr;
    // Holds the new enumerator while the map is copied in; the Release below deletes it if filling
    // or the query failed.
    list->AddRef();
    try {
      // Built afresh on each call, in map order, with one reference per point.
      for (const auto* e = T::_GetConnMap(); e->iid; ++e)
        list->m_points.push_back(e->get(static_cast<T*>(this)));
      hr = list->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(points));
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    list->Release();
    return hr;
  }
  STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    for (const auto* e = T::_GetConnMap(); e->iid; ++e) {
      if (::IsEqualIID(iid, *e->iid)) {
        *point = e->get(static_cast<T*>(this));
        (*point)->AddRef();
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
};

}  // namespace ATL

#define BEGIN_CONNECTION_POINT_MAP(cls)                                    \
  using _CPMapClass = cls;                                                 \
  static const ::ATL::CConnectionPointEntry<cls>* _GetConnMap() noexcept { \
    static const ::ATL::CConnectionPointEntry<cls> entries[] = {
// The lambda casts to the IConnectionPointImpl base for this same iid address, so T must derive
// from IConnectionPointImpl<T, &iid> for every entry.
#define CONNECTION_POINT_ENTRY(iid)                                           \
  {&(iid), [](_CPMapClass* p) -> IConnectionPoint* {                          \
     return static_cast<::ATL::IConnectionPointImpl<_CPMapClass, &(iid)>*>(p) \
         ->GetConnectionPoint();                                              \
   }},
#define END_CONNECTION_POINT_MAP() \
  { nullptr, nullptr }             \
  }                                \
  ;                                \
  return entries;                  \
  }
