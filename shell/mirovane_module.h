// The process's module: decides the run mode (service, service helper or
// application), brings the application object and the servers up and down,
// reports to the service manager and writes the module's event-log lines.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <utility>

#include "atl/service_module.h"
#include "shell/base_module.h"
#include "support/resource_language.h"

class CMirovaneModule
    : public CBaseModule,
      public ATL::CAtlServiceModuleT<CMirovaneModule, 101>,
      public CModuleResourceInstanceT<CMirovaneModule,
                                      CModuleResourceInstanceProductVersionCompaibility> {
 public:
  // Built before the entry point, on the main thread.
  CMirovaneModule();
  ~CMirovaneModule() override;

  static const wchar_t* GetAppIdText();
  static std::pair<const ATL::CObjectMapEntry*, std::size_t> GetObjectMap();

  // The process exit code.
  int WinMain();
  // False when a switch has done its work; exitCode is then the process's.
  bool ParseCommandLine(const wchar_t* commandLine, HRESULT* exitCode);

  HRESULT Run();
  HRESULT PreMessageLoop();
  HRESULT PostMessageLoop();
  HRESULT InitializeSecurity();
  HRESULT RegisterClassObjects(DWORD context, DWORD flags);
  HRESULT RevokeClassObjects();

  HRESULT RegisterAppId(bool service);
  HRESULT UnregisterAppId();
  HRESULT UpdateRegistryAppId(BOOL registerIt);
  BOOL Install();
  // Throws CAtlException with the Win32 error when the service cannot be removed.
  BOOL Uninstall();

  // What the class script reads: the type library's GUID and the AppID.
  const GUID& GetTypeLibraryGuid() const override;
  HRESULT AddCommonRGSReplacements(ATL::IRegistrarBase* registrar) override;

  std::wstring GetServiceName() const override;
  BOOL IsService() const override;
  BOOL IsServiceHelper() const override;
  void LogEvent(const wchar_t* text) override;
  void ReportEventWithId(DWORD eventId, const wchar_t* text, WORD eventType) override;

 private:
  // Service mode is registered now: the AppID key has "LocalService".
  bool IsRegisteredAsService() const;
  // The AppID in that mode, then the class and the type library.
  HRESULT RegisterInMode(bool service);
  // The service, then the class and the type library, then the AppID.
  HRESULT UnregisterAll();
  void ShowAbout();

  BOOL m_bServiceHelper = FALSE;
  std::wstring m_strConfigPath;
};

// String 101 with its macros expanded, trimmed at both ends.
std::wstring LoadServiceName();

extern CMirovaneModule g_Module;
