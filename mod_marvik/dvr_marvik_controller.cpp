/*
 * Keeps the module's live view of the DVR servers and their cameras, and moves media samples from
 * the SDK's event threads to the cameras. Start stores the root, advises this sink and starts two
 * threads. The controller thread lists and connects the servers, waits for stop, then disconnects
 * them. The dispatch thread drains the sample queue. SDK events, arriving by vtable or through
 * InvokeEvent, add cameras when a server connects and drop them when it is lost. Servers, cameras,
 * rights, root and hand-over share the recursive m_listLock; the sample queue has its own
 * m_queueLock, which is only ever taken inside m_listLock, never around it.
 */
#include "mod_marvik/dvr_marvik_controller.h"

#include "mod_marvik/sdk_text.h"
#include "mod_marvik/variant_list.h"
#include "support/format_string.h"

namespace mod_marvik {
namespace {

// The object of a list element; raises E_NOINTERFACE when it holds none.
template <class I>
ATL::CComPtr<I> ElementAs(const VARIANT& item) {
  IUnknown* object = nullptr;
  // Only VT_UNKNOWN and VT_DISPATCH elements carry an object; any other type, VT_EMPTY included,
  // ends in E_NOINTERFACE.
  if (item.vt == VT_UNKNOWN || item.vt == VT_DISPATCH) object = item.punkVal;
  ATL::CComPtr<I> result;
  // A QueryInterface that succeeds yet leaves the pointer null raises as well, so callers never
  // get a null result.
  if (!object || FAILED(object->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&result))) ||
      !result)
    ATL::AtlThrow(E_NOINTERFACE);
  return result;
}

// The SDK's event threads need not be in an apartment; cameras are made with
// CoCreateInstance on them.
class CEventApartment {
 public:
  // S_FALSE (the thread is already in the multithreaded apartment) counts as success and is
  // balanced by CoUninitialize; RPC_E_CHANGED_MODE on a single-threaded thread fails, so the
  // destructor leaves that apartment alone.
  CEventApartment() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~CEventApartment() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  CEventApartment(const CEventApartment&) = delete;
  CEventApartment& operator=(const CEventApartment&) = delete;

 private:
  HRESULT m_hr;
};

}  // namespace

CDVRMarvikController::CDVRMarvikController() {
  // Manual-reset and initially clear: it stays signaled while samples wait, and PopSample clears
  // it once the queue is empty. A null handle is caught by Start.
  m_queueEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CDVRMarvikController::~CDVRMarvikController() {
  // The thread objects go before the server and camera lists they read are torn down.
  m_dispatchThread.Release();
  m_controllerThread.Release();
  // Close, not just cancel: it also waits for a status call already running on the
  // timer thread, which reads the lists torn down below.
  m_statusTimer.Close();
  // Cameras are moved out under the lock and destroyed after it is released, so their destruction,
  // which waits for their workers, does not run with m_listLock held.
  std::vector<CDVRMediaDevicePtr> cameras;
  {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    cameras.swap(m_cameras);
    m_servers.clear();
    m_rights.Release();
    m_root.Release();
  }
  cameras.clear();
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.clear();
  }
  if (m_queueEvent) CloseHandle(m_queueEvent);
}

void CDVRMarvikController::Start(IDVRMarvikRoot* root) {
  // A failed CreateEventW in the constructor surfaces here, before anything is advised or started.
  if (!m_queueEvent) ATL::AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    m_root = root;
  }
  IUnknown* sink = static_cast<IDVRMarvikEvents*>(this);
  Advise(root, sink);
  // The sink is advised before the threads start, so server events that arrive first find no
  // listed server and are ignored.
  m_dispatchThread = StartThread(&CDVRMarvikController::DispatchThreadMain);
  m_controllerThread = StartThread(&CDVRMarvikController::ControllerThreadMain);
}

ATL::CComPtr<CDVRMarvikController::CControllerThread> CDVRMarvikController::StartThread(
    CControllerThread::Procedure procedure) {
  ATL::CComObject<CControllerThread>* object = nullptr;
  // CreateInstance leaves the count at zero; the CComPtr takes the first reference, so a failing
  // Start releases the new object as the exception leaves.
  ATL::AtlCheck(ATL::CComObject<CControllerThread>::CreateInstance(&object));
  ATL::CComPtr<CControllerThread> thread(object);
  ATL::AtlCheck(thread->Start(this, procedure));
  return thread;
}

void CDVRMarvikController::Stop() {
  m_dispatchThread.Release();
  m_controllerThread.Release();
  // Unadvise keeps its record when the source refuses, and the base destructor tries again.
  Unadvise();
  // No event comes any more: the cameras stop their workers and live video here,
  // on the client thread, rather than whenever the last reference goes.
  std::vector<CDVRMediaDevicePtr> cameras;
  {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    cameras.swap(m_cameras);
  }
  cameras.clear();
}

void CDVRMarvikController::SetHandOver(const CHandOver& handOver) {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  m_handOver = handOver;
}

ATL::CComPtr<IDVRMarvikRoot> CDVRMarvikController::GetRoot() {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  return m_root;
}

ATL::CComPtr<IDVRMarvikRights> CDVRMarvikController::GetRights() {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  return m_rights;
}

CDVRMediaDevicePtr CDVRMarvikController::FindCameraById(const std::wstring& id) {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  size_t index = 0;
  // The returned pointer holds its own reference, so the camera outlives a later removal from the
  // list.
  return FindCamera(m_cameras, id, &index) ? m_cameras[index] : CDVRMediaDevicePtr();
}

std::vector<CDVRMediaDevicePtr> CDVRMarvikController::GetCameras() {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  return m_cameras;
}

size_t CDVRMarvikController::GetServerCount() {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  return m_servers.size();
}

size_t CDVRMarvikController::GetQueuedSampleCount() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queue.size();
}

DWORD CDVRMarvikController::ControllerThreadMain(CControllerThread*, HANDLE* startedEvent,
                                                 HANDLE* stopEvent) {
  HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Signaled before the servers are listed; failures after this point are caught below and only
  // reported through ReportStatus.
  SetEvent(*startedEvent);
  ReportStatus(L"Starting MkClient\r\n");
  try {
    ListServers(GetRoot());
    // With no servers the thread ends at once: nothing is connected and the status timer is never
    // scheduled.
    if (GetServerCount() == 0) {
      ReportStatus(L"No servers to process found. Stopping...\r\n");
    } else {
      ConnectAll();
      WaitForSingleObject(*stopEvent, INFINITE);
      DisconnectAll();
      ReportStatus(L"Controller has been stopped\r\n");
    }
  } catch (const ATL::CAtlException& e) {
    ReportStatus(
        ATL::FormatString(L"An exception (0x%08x) has been caught in Controller thread\r\n",
                          static_cast<HRESULT>(e)));
  } catch (...) {
    ReportStatus(L"Unhandled exception has been caught in Controller thread\r\n");
  }
  if (SUCCEEDED(hrCom)) CoUninitialize();
  return 0;
}

void CDVRMarvikController::ListServers(IDVRMarvikRoot* root) {
  if (!root) ATL::AtlThrow(E_POINTER);
  ATL::CComVariant list;
  ATL::AtlCheck(root->GetServers(&list));
  std::vector<ATL::CComVariant> items = ReadVariantList(list);
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  for (const ATL::CComVariant& item : items) {
    ATL::CComPtr<IDVRMarvikServer> sdkServer = ElementAs<IDVRMarvikServer>(item);
    CDVRServerObject* object = nullptr;
    ATL::AtlCheck(CDVRServerObject::CreateInstance(&object));
    CDVRServerPtr server(object);
    server->Init(sdkServer);
    m_servers.push_back(server);
    ATL::CComPtr<IDVRMarvikRights> rights;
    ATL::AtlCheck(
        sdkServer->QueryInterface(__uuidof(IDVRMarvikRights), reinterpret_cast<void**>(&rights)));
    // Overwritten for each server, so with servers A then B the rights of B remain. A failure
    // raises and keeps the servers pushed so far.
    m_rights = rights;
  }
}

void CDVRMarvikController::ConnectAll() {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  // The first failing Connect raises: later servers stay unconnected and the status timer is not
  // scheduled.
  for (const CDVRServerPtr& server : m_servers) ATL::AtlCheck(server->Server->Connect());
  ATL::AtlCheck(m_statusTimer.Schedule(this, &CDVRMarvikController::OnStatusTimer));
}

void CDVRMarvikController::DisconnectAll() {
  m_statusTimer.Cancel();
  std::vector<CDVRServerPtr> servers;
  {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    // A copy, so the SDK's Disconnect calls run without m_listLock; the connection events take
    // that lock on their own threads.
    servers = m_servers;
  }
  for (const CDVRServerPtr& server : servers) ATL::AtlCheck(server->Server->Disconnect());
}

// Callers hold m_listLock, as this walks m_servers.
CDVRServerPtr CDVRMarvikController::FindServer(IUnknown* server) {
  ATL::CComPtr<IDVRMarvikServer> sdkServer;
  if (!server || FAILED(server->QueryInterface(__uuidof(IDVRMarvikServer),
                                               reinterpret_cast<void**>(&sdkServer))))
    return CDVRServerPtr();
  ATL::CComBSTR name;
  ATL::AtlCheck(sdkServer->GetName(&name));
  std::wstring wanted = SdkText(name);
  // Matching is by name, so of two servers with the same name the first listed always wins.
  for (const CDVRServerPtr& candidate : m_servers)
    if (candidate->Name == wanted) return candidate;
  return CDVRServerPtr();
}

void CDVRMarvikController::RefreshRights() {
  ATL::CComVariant list;
  // Runs under the caller's m_listLock; the last server's rights remain, as in ListServers.
  ATL::AtlCheck(m_root->GetServers(&list));
  for (const ATL::CComVariant& item : ReadVariantList(list)) {
    ATL::CComPtr<IDVRMarvikServer> server = ElementAs<IDVRMarvikServer>(item);
    ATL::CComPtr<IDVRMarvikRights> rights;
    ATL::AtlCheck(
        server->QueryInterface(__uuidof(IDVRMarvikRights), reinterpret_cast<void**>(&rights)));
    m_rights = rights;
  }
}

STDMETHODIMP CDVRMarvikController::OnServerConnected(IUnknown* server, LONG) {
  // Enters the multithreaded apartment on this SDK thread for as long as the event runs, since
  // cameras are created here.
  CEventApartment apartment;
  std::wstring status;
  try {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    CDVRServerPtr known = FindServer(server);
    if (!known) return S_OK;
    // Marked before the device list is read, so a failure below still leaves the server counted as
    // connected.
    known->Connected = 1;
    ATL::CComVariant list;
    ATL::AtlCheck(known->Server->GetDevices(&list));
    std::vector<ATL::CComVariant> items = ReadVariantList(list);
    // With 5 devices of which 2 are disabled, the text names 3 devices and ends with and 2
    // disabled devices.
    status = ATL::FormatString(L"Connected to \"%ls\" server\r\n", known->Name.c_str()) +
             ATL::FormatString(L"Server contains %d devices. Enabled devices:\r\n",
                               static_cast<int>(items.size()));
    int disabled = 0;
    try {
      for (const ATL::CComVariant& item : items) {
        ATL::CComPtr<IDVRMarvikDevice> device = ElementAs<IDVRMarvikDevice>(item);
        VARIANT_BOOL enabled = VARIANT_FALSE, recording = VARIANT_FALSE;
        ATL::AtlCheck(device->IsEnabled(&enabled));
        if (!enabled) {
          ++disabled;
          continue;
        }
        ATL::CComBSTR name;
        ATL::AtlCheck(device->GetName(&name));
        ATL::AtlCheck(device->IsRecording(&recording));
        status += ATL::FormatString(L"\t%s", SdkText(name).c_str());
        status += recording ? L", Warning: Recording is enabled.\r\n" : L"\r\n";
        // A camera whose identifier is already listed, as after a repeated connection event, is
        // not made again.
        if (FindCamera(m_cameras, MakeCameraId(device))) continue;
        // Rights are re-read before each new camera is made; the camera gets m_root, the server
        // name and the timings.
        RefreshRights();
        CDVRMediaDeviceObject* object = nullptr;
        ATL::AtlCheck(CDVRMediaDeviceObject::CreateInstance(&object));
        CDVRMediaDevicePtr camera(object);
        camera->Init(m_root, known->Name, device, m_timings);
        m_cameras.push_back(camera);
      }
    } catch (...) {
      // The rest of this device list is skipped; cameras made so far stay.
    }
    status += ATL::FormatString(L"\tand %d disabled devices\r\n", disabled);
  } catch (...) {
  }
  // Reported after the lock is released; a failure before the text is built leaves status empty
  // and reports nothing.
  if (!status.empty()) ReportStatus(status);
  return S_OK;
}

STDMETHODIMP CDVRMarvikController::OnConnectionLost(IUnknown* server, LONG) {
  // Declared outside the lock so the removed cameras' last references go after m_listLock is
  // released.
  std::vector<CDVRMediaDevicePtr> removed;
  try {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    CDVRServerPtr known = FindServer(server);
    // Only a connected server is handled, so a second lost or disconnected event for it does
    // nothing.
    if (!known || !known->Connected) return S_OK;
    known->Connected = 0;
    ReportStatus(ATL::FormatString(L"Warning: The connection to \"%ls\" server have been lost\r\n",
                                   known->Name.c_str()));
    // Stable partition: with [a1, b1, a2] and server A lost, removed holds a1 and a2 and the list
    // keeps b1.
    auto keep = m_cameras.begin();
    for (auto it = m_cameras.begin(); it != m_cameras.end(); ++it) {
      if ((*it)->GetServerName() == known->Name)
        removed.push_back(*it);
      else
        *keep++ = *it;
    }
    m_cameras.erase(keep, m_cameras.end());
  } catch (...) {
  }
  // The removed cameras stop their workers as they go; requests that still hold
  // one keep it alive until they end.
  removed.clear();
  return S_OK;
}

STDMETHODIMP CDVRMarvikController::OnDisconnected(IUnknown* server, LONG reason) {
  return OnConnectionLost(server, reason);
}

STDMETHODIMP CDVRMarvikController::OnMediaSample(IUnknown* device, IUnknown* sample) {
  // Null arguments and any failure drop the sample and still answer S_OK.
  if (!device || !sample) return S_OK;
  try {
    QueueSample(device, sample);
  } catch (...) {
  }
  return S_OK;
}

void CDVRMarvikController::QueueSample(IUnknown* device, IUnknown* sample) {
  ATL::CComPtr<IDVRMarvikDevice> sdkDevice;
  ATL::AtlCheck(
      device->QueryInterface(__uuidof(IDVRMarvikDevice), reinterpret_cast<void**>(&sdkDevice)));
  // The record carries the camera identifier, not the device, so dispatch looks the camera up when
  // the sample is taken.
  CDVRMediaDeviceSample record(MakeCameraId(sdkDevice), sample);
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_queue.push_back(std::move(record));
  // Set under the same lock that PopSample clears it under, so the event is signaled exactly while
  // the queue holds samples.
  SetEvent(m_queueEvent);
}

CDVRMediaDeviceSample CDVRMarvikController::PopSample() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_queue.empty()) {
    ResetEvent(m_queueEvent);
    return CDVRMediaDeviceSample();
  }
  CDVRMediaDeviceSample sample = std::move(m_queue.front());
  m_queue.pop_front();
  if (m_queue.empty()) ResetEvent(m_queueEvent);
  return sample;
}

DWORD CDVRMarvikController::DispatchThreadMain(CControllerThread*, HANDLE* startedEvent,
                                               HANDLE* stopEvent) {
  // Clearing here drops any signal from before the thread started.
  ResetEvent(m_queueEvent);
  SetEvent(*startedEvent);
  HANDLE events[2] = {*stopEvent, m_queueEvent};
  // The stop event comes first, and a wait for any object reports the lowest signaled index, so
  // stop wins over waiting samples, which stay queued. A failed wait ends the loop too.
  while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    try {
      // Held across the hand-over, so a camera cannot leave the list while it takes a sample, and
      // SetHandOver waits for a running hand-over. One sample per wake; the event stays set while
      // more wait.
      std::lock_guard<std::recursive_mutex> lock(m_listLock);
      CDVRMediaDeviceSample sample = PopSample();
      size_t index = 0;
      // A sample whose camera is gone is dropped.
      if (!FindCamera(m_cameras, sample.GetCameraId(), &index)) continue;
      if (m_handOver)
        m_handOver(*m_cameras[index], sample);
      else
        m_cameras[index]->OnSample(sample);
    } catch (...) {
      // Only this sample is lost; later samples still reach their cameras.
    }
  }
  return 0;
}

HRESULT CDVRMarvikController::OnStatusTimer(ATL::CTimedEventT<CDVRMarvikController>*) {
  // Cancelled first, so the report is made once.
  m_statusTimer.Cancel();
  ReportConnectionProblems();
  return S_OK;
}

int CDVRMarvikController::ReportConnectionProblems() {
  try {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    std::wstring lines;
    int count = 0;
    // With three servers of which one is not connected, that one's identifier is listed and 1 is
    // returned; no servers gives 0.
    for (const CDVRServerPtr& server : m_servers) {
      if (server->Connected) continue;
      ++count;
      lines += ATL::FormatString(L"\t%ls\r\n", server->Id.c_str());
    }
    if (count > 0)
      ReportStatus(ATL::FormatString(L"Following %d servers has connection problems:\r\n", count) +
                   lines);
    return count > 0 ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

HRESULT CDVRMarvikController::InvokeEvent(DISPID id, DISPPARAMS* params) {
  // Event arguments arrive in reverse order; only the events this sink handles
  // read them, the others answer S_OK as their vtable twins do.
  auto object = [params](UINT fromLast) -> IUnknown* {
    // fromLast 0 is the first declared argument: with cArgs 2, object(0) reads rgvarg[1] and
    // object(1) reads rgvarg[0].
    if (!params || fromLast >= params->cArgs) return nullptr;
    const VARIANT& arg = params->rgvarg[params->cArgs - 1 - fromLast];
    if (arg.vt == VT_UNKNOWN || arg.vt == VT_DISPATCH) return arg.punkVal;
    // A by-reference IUnknown is followed; other types give null, which every handler below
    // answers with S_OK.
    if (arg.vt == (VT_UNKNOWN | VT_BYREF) && arg.ppunkVal) return *arg.ppunkVal;
    return nullptr;
  };
  switch (id) {
    case 2:
      // The reason argument is not read; 0 is passed.
      return OnServerConnected(object(0), 0);
    case 3:
      return OnConnectionLost(object(0), 0);
    case 4:
      return OnDisconnected(object(0), 0);
    case 5:
      return OnMediaSample(object(0), object(1));
    default:
      // Events this sink does not handle answer S_OK; DISPIDs outside 1 to 15 are unknown members.
      return (id >= 1 && id <= 15) ? S_OK : DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace mod_marvik
