#include "mod_marvik/mk_client.h"

#include <algorithm>

#include "mod_marvik/camera_reference.h"
#include "mod_marvik/error_codes.h"
#include "mod_marvik/mod_marvik_server.h"
#include "support/format_string.h"

namespace mod_marvik {
namespace {

const DWORD kCreateContext = 0x17;

bool IsLocalHost(const std::wstring& host) {
  return _wcsicmp(host.c_str(), L"localhost") == 0 || _wcsicmp(host.c_str(), L"127.0.0.1") == 0;
}

void Wipe(std::wstring& text) {
  if (!text.empty()) SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
  text.clear();
}

// A configuration text: UTF-8 where its bytes are UTF-8 (the browser's settings write
// the DVR servers file so), else the ANSI code page of a file written by hand.
std::wstring ConfigTextToWide(const std::string& text) {
  std::wstring wide;
  return Utf8ToWide(text, wide) ? wide : AnsiToWide(text);
}

}  // namespace

std::wstring AnsiToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) ATL::AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

bool Utf8ToWide(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide.assign(static_cast<size_t>(length), L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length) ==
         length;
}

CConnectionPlan MakeConnectionPlan(const std::string& host, int port, const std::string& user,
                                   const std::string& password,
                                   const CIntegrationAccountSource& integration) {
  CConnectionPlan plan;
  std::wstring wideHost = ConfigTextToWide(host), wideUser = ConfigTextToWide(user);
  plan.ConnectionText = ATL::FormatString(L"%s:%d", wideHost.c_str(), port);
  if (!wideUser.empty())
    plan.ConnectionText = ATL::FormatString(L"%s@", wideUser.c_str()) + plan.ConnectionText;
  if (IsLocalHost(wideHost)) {
    plan.Address = wideHost;
    if (!wideUser.empty()) {
      plan.SetUser = true;
      plan.User = wideUser;
      plan.Password = ConfigTextToWide(password);
    } else {
      plan.SetUser = GetIntegrationAccount(plan.User, plan.Password, integration);
    }
  } else {
    plan.Address = wideHost + ATL::FormatString(L":%d", port);
    plan.SetUser = true;
    plan.User = wideUser;
    plan.Password = ConfigTextToWide(password);
  }
  return plan;
}

bool ReadRightsAnswer(const VARIANT& answer, LONG questionCount) {
  if (answer.vt != (VT_ARRAY | VT_BOOL) || !answer.parray) ATL::AtlThrow(E_MK_RIGHTS_TYPE);
  if (SafeArrayGetDim(answer.parray) != 1) ATL::AtlThrow(E_MK_RIGHTS_DIMENSIONS);
  LONG lower = 0, upper = -1;
  ATL::AtlCheck(SafeArrayGetLBound(answer.parray, 1, &lower));
  ATL::AtlCheck(SafeArrayGetUBound(answer.parray, 1, &upper));
  if (upper - lower + 1 != questionCount) ATL::AtlThrow(E_MK_RIGHTS_COUNT);
  // The answer's first element, wherever its array starts.
  VARIANT_BOOL granted = VARIANT_FALSE;
  ATL::AtlCheck(SafeArrayGetElement(answer.parray, &lower, &granted));
  return granted != VARIANT_FALSE;
}

void MarkAuthorizedCameras(const std::function<ATL::CComPtr<IDVRMarvikRights>()>& getRights,
                           const std::wstring& user, std::vector<CCameraRecord>& cameras) {
  ATL::CComBSTR userName(user.c_str());
  for (CCameraRecord& camera : cameras) {
    camera.Listed = false;
    try {
      SAFEARRAYBOUND bound = {1, 0};
      ATL::CComVariant question;
      question.parray = SafeArrayCreate(VT_I4, 1, &bound);
      if (!question.parray) ATL::AtlThrow(E_OUTOFMEMORY);
      question.vt = VT_ARRAY | VT_I4;
      LONG index = 0, right = 1;
      ATL::AtlCheck(SafeArrayPutElement(question.parray, &index, &right));
      ATL::CComPtr<IDVRMarvikRights> rights = getRights();
      if (!rights) ATL::AtlThrow(E_POINTER);
      ATL::CComVariant answer;
      HRESULT hr = rights->CheckRights(camera.Device, userName, question, &answer);
      ATL::AtlCheck(hr);
      camera.Listed = hr == S_OK && ReadRightsAnswer(answer, 1);
    } catch (...) {
      // This camera stays out; the others are still asked.
    }
  }
}

CMkClientT::CMkClientT() : m_integration(SystemIntegrationAccountSource()) {}

CMkClientT::~CMkClientT() {
  Stop();
  std::lock_guard<support::CSlimLock> lock(m_controllerLock);
  m_controller.Release();
}

void CMkClientT::Start(CModMarvikServer* owner) {
  std::lock_guard<std::mutex> lock(m_threadLock);
  if (m_thread) return;
  m_owner = owner;
  ATL::CComObject<CClientThread>* object = nullptr;
  ATL::AtlCheck(ATL::CComObject<CClientThread>::CreateInstance(&object));
  ATL::CComPtr<CClientThread> thread(object);
  ATL::AtlCheck(thread->Start(this, &CMkClientT::ThreadMain));
  m_thread = thread;
}

void CMkClientT::Stop() {
  ATL::CComPtr<CClientThread> thread;
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    thread.Attach(m_thread.Detach());
  }
  // The last reference sets the stop event and waits for the thread's end.
  thread.Release();
}

CDVRMarvikControllerPtr CMkClientT::GetController() {
  std::lock_guard<support::CSlimLock> lock(m_controllerLock);
  return m_controller;
}

DWORD CMkClientT::ThreadMain(CClientThread*, HANDLE* startedEvent, HANDLE* stopEvent) {
  HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  SetEvent(*startedEvent);
  CDVRMarvikControllerPtr controller;
  bool started = false;
  ATL::CComPtr<IDVRMarvikRoot> root;
  ATL::CComPtr<IDVRMarvikServer> server;
  try {
    ATL::AtlCheck(CoCreateInstance(CLSID_DVRMarvikRoot, nullptr, kCreateContext,
                                   __uuidof(IDVRMarvikRoot), reinterpret_cast<void**>(&root)));
    CConnectionPlan plan =
        MakeConnectionPlan(m_owner->GetHost(), m_owner->GetPort(), m_owner->GetUser(),
                           m_owner->GetPassword(), m_integration);
    try {
      ATL::AtlCheck(root->AddServer(ATL::CComBSTR(plan.ConnectionText.c_str()), &server));
      ATL::AtlCheck(server->SetAddress(ATL::CComBSTR(plan.Address.c_str())));
      if (plan.SetUser) {
        ATL::AtlCheck(server->SetUserName(ATL::CComBSTR(plan.User.c_str())));
        ATL::CComBSTR password(plan.Password.c_str());
        HRESULT hr = server->SetPassword(password);
        if (password.m_str) SecureZeroMemory(password.m_str, SysStringByteLen(password.m_str));
        ATL::AtlCheck(hr);
      }
    } catch (...) {
      Wipe(plan.Password);
      throw;
    }
    Wipe(plan.Password);

    CDVRMarvikControllerObject* object = nullptr;
    ATL::AtlCheck(CDVRMarvikControllerObject::CreateInstance(&object));
    controller = object;
    controller->SetTimings(m_owner->GetTimings());
    {
      std::lock_guard<support::CSlimLock> lock(m_controllerLock);
      m_controller = controller;
    }
    started = true;
    controller->Start(root);
    WaitForSingleObject(*stopEvent, INFINITE);
  } catch (...) {
    // No retry: the module stays without connection until the process restarts.
  }
  // Also after a failed start, so that no thread or advice outlives the root.
  if (started) controller->Stop();
  controller.Release();
  // Cameras whose last reference has gone to the pool (or was kept, the pool
  // refusing it) release the SDK's objects before the root goes and this thread
  // leaves the apartment. Only those pending now: a job left in the stopped HTTP
  // server's I/O service holds its camera until that server is destroyed, after
  // the module; the servers' teardown waits for that release.
  CCameraReference::WaitForPoolReleases();
  server.Release();
  root.Release();
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}

bool CMkClientT::GetFrame(const std::wstring& cameraId, videocodec::EResolutionT resolution,
                          int& width, int& height, std::vector<unsigned char>& body,
                          LONGLONG* arrival) {
  CDVRMarvikControllerPtr controller = GetController();
  if (!controller) return false;
  CCameraReference camera(controller->FindCameraById(cameraId));
  if (!camera) return false;
  const CModuleTimings& timings = m_owner->GetTimings();
  // Only a picture of a sample that arrived after this request began will do:
  // never one older than the newest the SDK had delivered by then.
  LARGE_INTEGER requested;
  QueryPerformanceCounter(&requested);
  if (!camera->IsStarted()) camera->Start();
  ULONGLONG deadline = GetTickCount64() + timings.PictureWaitMs;
  for (;;) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, timings.WorkerPollMs));
    if (camera->WaitForFrame(requested.QuadPart, slice)) break;
    // The worker may have stopped the camera for idleness just as this request
    // came in: start it again rather than wait out the whole picture wait.
    if (!camera->IsStarted()) camera->Start();
  }
  return camera->EncodeLatestFrame(resolution, width, height, body, arrival);
}

bool CMkClientT::WaitForFrame(const std::wstring& cameraId, const FrameWaiterFactory& makeWaiter,
                              PictureStamp shown) {
  CDVRMarvikControllerPtr controller = GetController();
  if (!controller) return false;
  // Held as a request's reference: a camera lost meanwhile is destroyed on the
  // pool, not on this I/O thread inside the request.
  CCameraReference camera(controller->FindCameraById(cameraId));
  if (!camera) return false;
  LARGE_INTEGER requested;
  QueryPerformanceCounter(&requested);
  if (!camera->IsStarted()) camera->Start();
  FrameWaiterPtr waiter =
      makeWaiter(std::chrono::milliseconds(m_owner->GetTimings().PictureWaitMs));
  if (!waiter) return false;
  if (m_registrationHook) m_registrationHook(*camera);
  camera->AddWaiter(waiter, shown ? camera->SinceShown(shown) : requested.QuadPart);
  return true;
}

bool CMkClientT::GetDevices(const std::wstring& user, std::vector<CCameraRecord>& cameras) {
  std::lock_guard<std::mutex> lock(m_clientLock);
  CDVRMarvikControllerPtr controller = GetController();
  if (!controller) return false;
  for (CDVRMediaDevicePtr& listed : controller->GetCameras()) {
    const CCameraReference camera(std::move(listed));
    cameras.push_back(
        {camera->GetName(), camera->GetId(), static_cast<IUnknown*>(camera->GetDevice().p), false});
  }
  if (cameras.empty()) return false;
  MarkAuthorizedCameras([&controller] { return controller->GetRights(); }, user, cameras);
  return true;
}

bool CMkClientT::Authenticate(const std::wstring& user, const std::wstring& password) {
  std::lock_guard<std::mutex> lock(m_clientLock);
  CDVRMarvikControllerPtr controller = GetController();
  if (!controller) return false;
  ATL::CComPtr<IDVRMarvikRights> rights = controller->GetRights();
  if (!rights) return false;
  ATL::CComVariant method(L"MD5-u"), reserved, secret(password.c_str());
  VARIANT challenge;
  VariantInit(&challenge);
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr =
      rights->Authenticate(ATL::CComBSTR(user.c_str()), method, &challenge, reserved, secret, &ok);
  VariantClear(&challenge);
  if (secret.vt == VT_BSTR && secret.bstrVal)
    SecureZeroMemory(secret.bstrVal, SysStringByteLen(secret.bstrVal));
  return hr == S_OK && ok != VARIANT_FALSE;
}

}  // namespace mod_marvik
