/*
 * Loads one interface's type information from a registered type library on first request and
 * caches it under the module's static-data lock, registering a termination function that later
 * releases the cached reference.
 */
#include "atl/dispatch_impl.h"

namespace ATL {

HRESULT CComTypeInfoHolder::GetTypeInfo(REFIID iid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  CAtlModule& module = AtlModule();
  CComCritSecLock<CComCriticalSection> lock(module.StaticDataLock());
  // Only a successful load is cached; a failure returns with m_info still null, so the next call
  // tries again.
  if (!m_info) {
    CComPtr<ITypeLib> library;
    HRESULT hr = ::LoadRegTypeLib(*m_libid, m_major, m_minor, LOCALE_NEUTRAL, &library);
    if (FAILED(hr)) return hr;
    CComPtr<ITypeInfo> found;
    hr = library->GetTypeInfoOfGuid(iid, &found);
    if (FAILED(hr)) return hr;
    // Released at the module's termination, while COM is still up.
    hr = module.AddTermFunc(&CComTypeInfoHolder::Release, reinterpret_cast<DWORD_PTR>(this));
    if (FAILED(hr)) return found.CopyTo(info);  // terminating: hand it out uncached
    m_info = found.Detach();
  }
  m_info->AddRef();
  *info = m_info;
  return S_OK;
}

void CComTypeInfoHolder::Release(DWORD_PTR holder) {
  auto* self = reinterpret_cast<CComTypeInfoHolder*>(holder);
  CComCritSecLock<CComCriticalSection> lock(AtlModule().StaticDataLock());
  // The field is cleared before the reference is dropped, leaving the holder empty.
  if (self->m_info) std::exchange(self->m_info, nullptr)->Release();
}

}  // namespace ATL
