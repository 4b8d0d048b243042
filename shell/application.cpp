/*
 * Implements the application COM object and the start and stop sequence that the module runs
 * around its message loop. The constructor publishes the single object through g_pApplication, and
 * StartApplication and StopApplication read it from there. They register the running instance,
 * start or stop the servers with the configuration path, and fire Started or Stopping to the
 * connected _ApplicationEvents sinks. IDispatch is answered by hand for one member, Terminate,
 * which posts quit messages so that the loop ends and the stop sequence runs. Type information is
 * loaded from the executable's own file.
 */
#include "shell/application.h"

#include <oleauto.h>

#include <cstring>
#include <vector>

#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/registry_virtual_machine.h"
#include "servers/servers.h"
#include "shell/application_registry.h"
#include "support/invoke_sink_method.h"

CApplication* g_pApplication = nullptr;

namespace {

constexpr DISPID kDispidTerminate = 1;
// Event DISPIDs belong to _ApplicationEvents, a separate dispatch interface. That is why Started
// may share the value 1 with Terminate.
constexpr DISPID kDispidStarted = 1;
constexpr DISPID kDispidStopping = 2;
constexpr wchar_t kRunningInstanceName[] = L"Mirovane.Application";

// Converts to the ANSI code page in two calls. The first, with no buffer, returns the byte count,
// and the second fills a string of exactly that size. The length is passed explicitly, so no
// terminating null is counted or stored.
std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) ATL::AtlThrowLastWin32();
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
  return out;
}

}  // namespace

CApplication::CApplication() { g_pApplication = this; }

CApplication::~CApplication() { g_pApplication = nullptr; }

HRESULT WINAPI CApplication::UpdateRegistry(BOOL reg) {
  try {
    ATL::CRegistryVirtualMachine vm;
    // The module-wide replacements are added first so the script's variables resolve. If adding
    // them fails, the update stops before any key is written.
    const HRESULT hr = ATL::AddModuleReplacements(&vm);
    if (FAILED(hr)) return hr;
    vm.AddReplacement(L"FriendlyName", L"CApplication Object");
    return ATL::RunRegistryProgram(&vm, kApplicationRegistryWords, kApplicationRegistryStrings,
                                   kApplicationRegistryDwords, kApplicationRegistryBinaries, reg);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP CApplication::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  ATL::CComPtr<ITypeInfo> info;
  *count = SUCCEEDED(LoadApplicationTypeInfo(&info)) ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CApplication::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (index != 0) return DISP_E_BADINDEX;
  if (!info) return E_POINTER;
  return LoadApplicationTypeInfo(info);
}

STDMETHODIMP CApplication::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (count > 0 && (!names || !ids)) return E_POINTER;
  // The first name is the member's, every later one a name of its parameters:
  // Terminate has none. Every name gets its entry: a caller reads
  // DISPID_UNKNOWN where a name is not known.
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    // Only names[0] is compared. For "terminate" plus one parameter name (count 2), ids[0] becomes
    // 1, ids[1] becomes DISPID_UNKNOWN, and the call returns DISP_E_UNKNOWNNAME.
    if (i == 0 && names[0] &&
        ::CompareStringOrdinal(names[0], -1, L"Terminate", -1, TRUE) == CSTR_EQUAL) {
      ids[0] = kDispidTerminate;
    } else {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
  }
  return hr;
}

STDMETHODIMP CApplication::Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* exception, UINT*) {
  // A null DISPPARAMS is refused before result is touched. Any argument is refused because
  // Terminate takes none.
  if (!params) return DISP_E_BADVARTYPE;
  if (params->cArgs > 0) return DISP_E_BADPARAMCOUNT;
  // The result is initialised before the member check, so even an unknown DISPID leaves the caller
  // an empty VARIANT.
  if (result) ::VariantInit(result);
  if (dispid != kDispidTerminate) return DISP_E_MEMBERNOTFOUND;
  // An error object left on this thread (by a failing event sink, say) must not
  // describe this call's failure.
  ::SetErrorInfo(0, nullptr);
  const HRESULT hr = Terminate();
  // EXCEPINFO is filled only on failure and only when the caller passed one. An error object left
  // by Terminate supplies its texts and help context; without one, only scode is set.
  if (FAILED(hr) && exception) {
    std::memset(exception, 0, sizeof *exception);
    exception->scode = hr;
    ATL::CComPtr<IErrorInfo> error;
    if (::GetErrorInfo(0, &error) == S_OK) {
      error->GetSource(&exception->bstrSource);
      error->GetDescription(&exception->bstrDescription);
      error->GetHelpFile(&exception->bstrHelpFile);
      error->GetHelpContext(&exception->dwHelpContext);
    }
  }
  return hr;
}

STDMETHODIMP CApplication::Terminate() {
  try {
    // In service mode a client's request must not end the process. The call fails with
    // kNotAnApplication, and no quit message is posted.
    if (ApplicationModuleIsService()) return kNotAnApplication;
    ::PostQuitMessage(0);
    ::PostThreadMessageW(m_dwMainThreadId, WM_QUIT, 0, 0);
    return S_OK;
  } catch (const ATL::CAtlException& e) {
    return e.m_hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CApplication::Fire_Started() { return Fire(kDispidStarted); }

HRESULT CApplication::Fire_Stopping() { return Fire(kDispidStopping); }

HRESULT CApplication::Fire(DISPID dispid) {
  try {
    // The sinks are copied first, so a sink that disconnects during its own callback does not
    // change the list being walked.
    const std::vector<ATL::CComPtr<IUnknown>> sinks = CEventsPoint::SnapshotSinks();
    HRESULT result = S_OK;
    for (const auto& sink : sinks) {
      if (!sink) continue;
      // Each sink was asked for _ApplicationEvents when it connected: an IDispatch.
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      const HRESULT hr =
          ATL::InvokeSinkMethod(reinterpret_cast<IDispatch*>(sink.p), dispid, &none, nullptr);
      // A failing sink does not stop the others. For results E_FAIL, S_OK and E_NOINTERFACE from
      // three sinks, Fire returns E_NOINTERFACE.
      if (FAILED(hr)) result = hr;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void CApplication::RegisterRunningInstance() {
  BOOL existed = FALSE;
  // Create reports in existed whether the list was already there. The lock is taken before the
  // check, so the header writes below happen while it is held. A kAlreadyRunning throw leaves the
  // header untouched.
  m_runningInstance.Create(kRunningInstanceName, &existed);
  ATL::CRunningInstanceList::CLock lock(&m_runningInstance);
  if (existed) ATL::AtlThrow(kAlreadyRunning);
  const bool service = ApplicationModuleIsService() != FALSE;
  ATL::CRunningInstanceList::CHeader* header = m_runningInstance.Header();
  // A service stores 0 for both the mode and the window, since it has no notification-area window.
  header->applicationMode = service ? 0 : 1;
  // Window handles keep their meaning in 32 bits, in either pointer size.
  header->window =
      service ? 0
              : static_cast<DWORD>(reinterpret_cast<UINT_PTR>(ApplicationModuleNotifyIconWindow()));
}

HRESULT StartApplication() {
  CApplication* application = g_pApplication;
  if (!application) return E_UNEXPECTED;
  // A second process goes on: its servers then find the port taken.
  try {
    application->RegisterRunningInstance();
  } catch (...) {
  }
  try {
    // The configuration path is converted to ANSI for StartServers, and an empty path gives an
    // empty string. A conversion failure is swallowed like a server failure, so Started still
    // fires.
    StartServers(ToAnsi(application->ConfigPath()));
  } catch (...) {
  }
  return application->Fire_Started();
}

void StopApplication() {
  CApplication* application = g_pApplication;
  if (!application) return;
  // Stopping fires while the servers still run, and its result is ignored.
  application->Fire_Stopping();
  try {
    StopServers();
  } catch (...) {
  }
  try {
    // Each step has its own try, so a throwing StopServers does not keep the registration from
    // being closed.
    application->RunningInstance().Close();
  } catch (...) {
  }
}

HRESULT LoadApplicationTypeInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  wchar_t path[MAX_PATH];
  // A path that fills the buffer may be truncated, so a length equal to MAX_PATH fails just like
  // 0.
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  ATL::CComPtr<ITypeLib> library;
  // Passing the executable's path makes LoadTypeLib read the program's own type library resource.
  // The library is loaded anew on every call.
  const HRESULT hr = ::LoadTypeLib(path, &library);
  if (FAILED(hr)) return hr;
  return library->GetTypeInfoOfGuid(IID_IApplication, info);
}
