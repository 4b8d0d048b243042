#pragma once
// The module's live view of the DVR server: the listed servers and the cameras
// of the connected ones, the SDK's event sink, and the dispatch of media samples
// from the SDK's threads to the cameras.
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "atl/hresult.h"
#include "atl/variant.h"
#include "atl/com_object.h"
#include "dvrsim/dvrmarvik.h"
#include "mod_marvik/dvr_server.h"
#include "mod_marvik/events_impl.h"
#include "mod_marvik/media_device.h"
#include "mod_marvik/media_device_sample.h"
#include "mod_marvik/timings.h"
#include "support/thread.h"
#include "support/timed_event.h"

namespace mod_marvik {

class CDVRMarvikController
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModelNoCS>,
      public IEventsImpl<CDVRMarvikController, IDVRMarvikEvents, &IID_IDVRMarvikEvents> {
 public:
  typedef ATL::CThreadT<CDVRMarvikController> CControllerThread;

  BEGIN_COM_MAP(CDVRMarvikController)
  COM_INTERFACE_ENTRY(IDVRMarvikEvents)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  CDVRMarvikController();
  virtual ~CDVRMarvikController();

  void SetTimings(const CModuleTimings& timings) { m_timings = timings; }
  // How the dispatch thread hands a sample to its camera (by default the camera's
  // OnSample); tests put in one that fails. Once this returns, the previous one
  // is not running and is not called again.
  typedef std::function<void(CDVRMediaDevice& camera, const CDVRMediaDeviceSample& sample)>
      CHandOver;
  void SetHandOver(const CHandOver& handOver);
  // Client thread: advises the sink and starts the two threads; raises on failure.
  void Start(IDVRMarvikRoot* root);
  // Client thread: ends both threads (the servers are disconnected), unadvises and
  // drops the cameras, whose workers and live video stop here.
  void Stop();

  // 1 when a listed server is not connected, else 0; a failure answers 1.
  int ReportConnectionProblems();
  ATL::CComPtr<IDVRMarvikRoot> GetRoot();
  ATL::CComPtr<IDVRMarvikRights> GetRights();
  // A counted reference to the camera with this identifier, or null.
  CDVRMediaDevicePtr FindCameraById(const std::wstring& id);
  // A copy of the camera list, in list order; the number of listed servers; the
  // number of samples waiting for the dispatch thread.
  std::vector<CDVRMediaDevicePtr> GetCameras();
  size_t GetServerCount();
  size_t GetQueuedSampleCount();

  // Events, each returning S_OK whatever happens inside; SDK threads.
  STDMETHOD(OnServerAdded)(IUnknown*) override { return S_OK; }
  STDMETHOD(OnServerConnected)(IUnknown* server, LONG reason) override;
  STDMETHOD(OnConnectionLost)(IUnknown* server, LONG reason) override;
  STDMETHOD(OnDisconnected)(IUnknown* server, LONG reason) override;
  STDMETHOD(OnMediaSample)(IUnknown* device, IUnknown* sample) override;
  STDMETHOD(OnDeviceStatusChanged)(IUnknown*, LONG) override { return S_OK; }
  STDMETHOD(OnTextEvent)(IUnknown*, BSTR) override { return S_OK; }
  STDMETHOD(OnAlarmStarted)(IUnknown*, LONG) override { return S_OK; }
  STDMETHOD(OnAlarmStopped)(IUnknown*, LONG) override { return S_OK; }
  STDMETHOD(OnRecordingStarted)(IUnknown*) override { return S_OK; }
  STDMETHOD(OnRecordingStopped)(IUnknown*) override { return S_OK; }
  STDMETHOD(OnMotionStarted)(IUnknown*) override { return S_OK; }
  STDMETHOD(OnMotionStopped)(IUnknown*) override { return S_OK; }
  STDMETHOD(OnPlaybackPosition)(IUnknown*, DATE) override { return S_OK; }
  STDMETHOD(OnServerTime)(IUnknown*, DATE) override { return S_OK; }

  // The IDispatch road of the events: arguments arrive last first.
  HRESULT InvokeEvent(DISPID id, DISPPARAMS* params);

  DWORD ControllerThreadMain(CControllerThread* thread, HANDLE* startedEvent, HANDLE* stopEvent);
  DWORD DispatchThreadMain(CControllerThread* thread, HANDLE* startedEvent, HANDLE* stopEvent);
  // Daemon thread, once, one timed-event period (30 s) after the servers were connected.
  HRESULT OnStatusTimer(ATL::CTimedEventT<CDVRMarvikController>* timer);

 private:
  // Starts procedure on a new thread object; raises on failure.
  ATL::CComPtr<CControllerThread> StartThread(CControllerThread::Procedure procedure);
  void ListServers(IDVRMarvikRoot* root);
  void ConnectAll();
  void DisconnectAll();
  void RefreshRights();
  void QueueSample(IUnknown* device, IUnknown* sample);
  CDVRMediaDeviceSample PopSample();
  CDVRServerPtr FindServer(IUnknown* server);

  std::recursive_mutex m_listLock;
  std::mutex m_queueLock;
  HANDLE m_queueEvent = nullptr;
  std::list<CDVRMediaDeviceSample> m_queue;
  ATL::CComPtr<CControllerThread> m_dispatchThread;
  ATL::CComPtr<IDVRMarvikRoot> m_root;
  ATL::CComPtr<CControllerThread> m_controllerThread;
  ATL::CTimedEventT<CDVRMarvikController> m_statusTimer;
  std::vector<CDVRServerPtr> m_servers;
  std::vector<CDVRMediaDevicePtr> m_cameras;
  ATL::CComPtr<IDVRMarvikRights> m_rights;
  CModuleTimings m_timings;
  CHandOver m_handOver;  // guarded by m_listLock
};

typedef ATL::CComObject<CDVRMarvikController> CDVRMarvikControllerObject;
typedef ATL::CComPtr<CDVRMarvikControllerObject> CDVRMarvikControllerPtr;

// Status texts of the controller go to the trace.
void ReportStatus(const std::wstring& text);

}  // namespace mod_marvik
