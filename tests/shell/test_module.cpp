/*
 * Lets tests switch the application object between service and non-service mode and give it a tray
 * window through two globals, and supplies a module that reports the Mirovane type library and
 * sets APPID to that library's GUID.
 */
#include "test_module.h"

#include "atl/module.h"
#include "atl/registry_virtual_machine.h"
#include "shell/application.h"

BOOL g_testIsService = FALSE;
HWND g_testNotifyIconWindow = nullptr;

BOOL ApplicationModuleIsService() { return g_testIsService; }
HWND ApplicationModuleNotifyIconWindow() { return g_testNotifyIconWindow; }

namespace {

class CTestModule : public ATL::CAtlModule {
 public:
  const GUID& GetTypeLibraryGuid() const override { return LIBID_Mirovane; }
  // The AppID is the type library's GUID.
  HRESULT AddCommonRGSReplacements(ATL::IRegistrarBase* registrar) override {
    // 40 characters hold the 38-character braced GUID text plus its terminator.
    wchar_t appId[40];
    ::StringFromGUID2(LIBID_Mirovane, appId, 40);
    return registrar->AddReplacement(L"APPID", appId);
  }
};

CTestModule g_testModule;

}  // namespace
