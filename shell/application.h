// The process's one COM object: it starts and stops the servers, registers the
// process as the running instance "Mirovane.Application", lets a client end an
// application-mode process (Terminate) and tells connected clients when the
// servers have started and are about to stop (_ApplicationEvents).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "atl/class_factory.h"
#include "atl/com_object.h"
#include "atl/connection_point.h"
#include "atl/provide_class_info.h"
#include "atl/running_instance_list.h"
#include "mirovane_idl.h"

// Answered by the process's module: whether it runs as a service, and its
// notification-area window (null in service mode). Loop thread.
BOOL ApplicationModuleIsService();
HWND ApplicationModuleNotifyIconWindow();

constexpr HRESULT kAlreadyRunning =
    static_cast<HRESULT>(0x81320002);  // "Mirovane is already running"
constexpr HRESULT kNotAnApplication =
    static_cast<HRESULT>(0x81320003);  // "Not running as an application"

// Created and used on the module's loop thread (a single-threaded apartment);
// the object lock guards the sink lists.
class CApplication
    : public ATL::CRunningInstanceList::CInstanceT<CApplication>,
      public IApplication,
      public ATL::IConnectionPointContainerImpl<CApplication>,
      public ATL::IPropertyNotifySinkCP<CApplication>,
      public ATL::CComCoClass<CApplication, &CLSID_CApplication>,
      public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::IConnectionPointImpl<CApplication, &DIID__ApplicationEvents>,
      public ATL::IProvideClassInfo2Impl<&CLSID_CApplication, &DIID__ApplicationEvents,
                                         &LIBID_Mirovane, 1, 0> {
 public:
  using CEventsPoint = ATL::IConnectionPointImpl<CApplication, &DIID__ApplicationEvents>;

  CApplication();
  ~CApplication();
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  DECLARE_CLASSFACTORY_SINGLETON(CApplication)

  BEGIN_COM_MAP(CApplication)
  COM_INTERFACE_ENTRY(IApplication)
  COM_INTERFACE_ENTRY2(IDispatch, IApplication)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IProvideClassInfo2)
  COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CApplication)
  CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
  CONNECTION_POINT_ENTRY(DIID__ApplicationEvents)
  END_CONNECTION_POINT_MAP()

  // The class's registration (register TRUE) or its removal; called through the
  // module's object map.
  static HRESULT WINAPI UpdateRegistry(BOOL reg);

  // IDispatch, written out by hand: one name, "Terminate", DISPID 1.
  STDMETHOD(GetTypeInfoCount)(UINT* count) override;
  STDMETHOD(GetTypeInfo)(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                           DISPID* ids) override;
  STDMETHOD(Invoke)(DISPID dispid, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

  // IApplication: ends an application-mode process (two quit messages).
  STDMETHOD(Terminate)() override;

  // Call every _ApplicationEvents sink in list order, without the object lock;
  // the last failure, else S_OK.
  HRESULT Fire_Started();
  HRESULT Fire_Stopping();

  // Registers "Mirovane.Application"; raises kAlreadyRunning when another process
  // holds it, or the list's failure.
  void RegisterRunningInstance();

  void SetMainThreadId(DWORD id) { m_dwMainThreadId = id; }
  void SetConfigPath(const std::wstring& path) { m_strConfigPath = path; }
  const std::wstring& ConfigPath() const { return m_strConfigPath; }
  ATL::CRunningInstanceList& RunningInstance() { return m_runningInstance; }

 private:
  HRESULT Fire(DISPID dispid);

  DWORD m_dwMainThreadId = 0;
  ATL::CRunningInstanceList m_runningInstance;
  std::wstring m_strConfigPath;
};

// The one application object; set by its constructor, cleared first by its destructor.
extern CApplication* g_pApplication;

// Loop thread, from the module's PreMessageLoop: running instance, servers, Started.
// Failures of the first two are swallowed; returns Fire_Started's result.
HRESULT StartApplication();
// Loop thread, from PostMessageLoop: Stopping, servers stopped, registration closed.
void StopApplication();
// The description of IApplication from the executable's type library.
HRESULT LoadApplicationTypeInfo(ITypeInfo** info);
