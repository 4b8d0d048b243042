/*
 * Tests how a module object picks a language DLL for locale 1031. SetUp writes that locale under
 * the executable's name in a per-user registry key, and each test copies test DLLs next to the
 * executable, into a satellite temp folder or into the current folder, then builds a CTestModule.
 * The tests check which file ends up mapped, whether the resource instance moves to it, and
 * whether strings, the About box and the tray menu come out in German. The module's scope decides
 * when the DLL is released. TearDown removes the registry values, files and folders and reloads
 * the executable's product info.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <string>

#include "atl/reg_key.h"
#include "shell/about_dialog.h"
#include "support/format_string.h"
#include "support/replacements.h"
#include "support/text_line.h"
#include "support/resource_language.h"
#include "support/version_number.h"
#include "tests/shell/gui_test_support.h"
#include "tests/shell/menu_items.h"

namespace {

// In this key, the value named after the executable holds the language id and "Satellite Path"
// holds the extra folder.
constexpr const wchar_t* kLocaleKey = L"SOFTWARE\\Dovecrest\\Belvora\\Locale";

// Returns everything before the last backslash or slash; with neither, find_last_of gives npos and
// substr(0, npos) returns the whole string.
std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/"));
}

// The process id keeps parallel test runs apart, for example "<temp>mirovane-satellite-4242".
// GetTempPathW ends its path with a backslash, and a failed CreateDirectoryW for an existing
// folder is ignored.
std::wstring TempFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  std::wstring folder =
      std::wstring(temp) + L"mirovane-" + name + L"-" + std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Whether a file of that name is mapped anywhere in this process.
bool IsMapped(const std::wstring& fileName) {
  MEMORY_BASIC_INFORMATION info{};
  // Walks the address space region by region from address zero; a short VirtualQuery result means
  // the walk has passed the highest region.
  for (const char* at = nullptr; ::VirtualQuery(at, &info, sizeof(info)) == sizeof(info);
       at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    // Only committed image or mapped-view regions can have a file behind them, and a DLL loaded as
    // a data file shows up as a mapped view.
    if (info.State != MEM_COMMIT || !(info.Type & (MEM_IMAGE | MEM_MAPPED))) continue;
    wchar_t name[MAX_PATH] = {};
    if (!::GetMappedFileNameW(::GetCurrentProcess(), info.BaseAddress, name, MAX_PATH)) continue;
    const std::wstring mapped = name;
    // GetMappedFileNameW returns a device-form path, so only its end is compared,
    // case-insensitively, with the file name.
    if (mapped.size() >= fileName.size() &&
        _wcsicmp(mapped.c_str() + mapped.size() - fileName.size(), fileName.c_str()) == 0)
      return true;
  }
  return false;
}

// The mapped file behind a resource module handle (a data-file handle points
// one or two bytes past the mapping).
std::wstring MappedFile(HMODULE module) {
  wchar_t name[MAX_PATH] = {};
  // Clearing the two low bits removes the flag bits that a data-file handle carries and gives the
  // mapping's base address.
  const void* base = reinterpret_cast<const void*>(reinterpret_cast<ULONG_PTR>(module) & ~3ULL);
  ::GetMappedFileNameW(::GetCurrentProcess(), const_cast<void*>(base), name, MAX_PATH);
  return name;
}

// A module object as the program has one: the language DLL becomes the
// resource module while it is built, and is released with it.
class CTestModule
    : public ATL::CAtlModule,
      public CModuleResourceInstanceT<CTestModule,
                                      CModuleResourceInstanceProductVersionCompaibility> {
 public:
  // The DLL search runs in the constructor, so each test's files and registry values must be in
  // place before the object is made.
  CTestModule() { LoadResourceInstance(*this); }
};

class SatelliteDll : public ::testing::Test {
 protected:
  void SetUp() override {
    m_executable = ATL::GetModuleFilePath(nullptr);
    // With a null module, the name comes from the executable's base name; the assert pins the
    // exact file name that the placements below must use.
    m_dllName = BuildLanguageDllName(nullptr, 1031);
    ASSERT_EQ(m_dllName, L"shell_tests.lang-1031.dll");
    m_nextToExecutable = FolderOf(m_executable) + L"\\" + m_dllName;
    m_satellite = TempFolder(L"satellite");
    m_current = TempFolder(L"current");
    ::GetCurrentDirectoryW(MAX_PATH, m_previousDirectory);
    ATL::CRegKey key;
    // Create makes the key if it is missing; ConfigureSatelliteFolder only opens it and relies on
    // this step.
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kLocaleKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(L"shell_tests", 1031), ERROR_SUCCESS);
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(m_previousDirectory);
    ATL::CRegKey key;
    if (key.Open(HKEY_CURRENT_USER, kLocaleKey) == ERROR_SUCCESS) {
      // Only the two values are deleted; the key itself stays.
      key.DeleteValue(L"shell_tests");
      key.DeleteValue(L"Satellite Path");
    }
    // Each file is deleted before its folder, because RemoveDirectoryW removes only empty folders.
    for (const std::wstring& folder : {m_satellite, m_current}) {
      ::DeleteFileW((folder + L"\\" + m_dllName).c_str());
      ::RemoveDirectoryW(folder.c_str());
    }
    ::DeleteFileW(m_nextToExecutable.c_str());
    // The About box test loads product info while the German DLL is the resource module, so this
    // reload matters.
    ATL::LoadProductInfo();  // the executable's own values again
  }
  void Place(const wchar_t* built, const std::wstring& folder) {
    // FALSE lets the copy overwrite an existing file; on failure the last error is printed.
    ASSERT_TRUE(::CopyFileW(built, (folder + L"\\" + m_dllName).c_str(), FALSE))
        << ::GetLastError();
  }
  void ConfigureSatelliteFolder(const std::wstring& folder) {
    ATL::CRegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kLocaleKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"Satellite Path", folder.c_str()), ERROR_SUCCESS);
  }

  std::wstring m_executable, m_dllName, m_nextToExecutable, m_satellite, m_current;
  wchar_t m_previousDirectory[MAX_PATH] = {};
};

// Both places hold the same DLL, so only the mapped path shows which one was chosen.
TEST_F(SatelliteDll, OneNextToTheExecutableWinsOverTheSatelliteFolder) {
  Place(MIROVANE_TEST_GERMAN_DLL, FolderOf(m_executable));
  Place(MIROVANE_TEST_GERMAN_DLL, m_satellite);
  ConfigureSatelliteFolder(m_satellite);
  {
    // The inner scope destroys the module before the checks at the end of the test.
    CTestModule module;
    ASSERT_NE(module.GetResourceDll(), nullptr);
    EXPECT_EQ(module.GetResourceInstance(), module.GetResourceDll());
    const std::wstring mapped = MappedFile(module.GetResourceDll());
    EXPECT_NE(mapped.find(L"shell_tests.lang-1031.dll"), std::wstring::npos) << mapped;
    // The mapped path lacks the satellite folder's name, so the copy next to the executable was
    // chosen.
    EXPECT_EQ(mapped.find(L"mirovane-satellite"), std::wstring::npos) << mapped;
    EXPECT_EQ(ATL::LoadResourceText(IDS_ERROR_CAPTION), L"Fehler");
    // A resource image, not a module of the process: none of its code can run.
    EXPECT_EQ(::GetModuleHandleW(m_dllName.c_str()), nullptr);
    // Set low bits mark a data-file handle; these are the bits MappedFile strips.
    EXPECT_NE(reinterpret_cast<ULONG_PTR>(module.GetResourceDll()) & 3, 0u);
  }
  EXPECT_FALSE(IsMapped(m_dllName));  // released with the module
  // With the module gone, resources come from the executable again.
  EXPECT_EQ(ATL::LoadResourceText(IDS_ERROR_CAPTION), L"Error");
}

TEST_F(SatelliteDll, TheSatelliteFolderServesWhenTheExecutablesFolderHasNone) {
  Place(MIROVANE_TEST_GERMAN_DLL, m_satellite);
  ConfigureSatelliteFolder(m_satellite);
  CTestModule module;
  ASSERT_NE(module.GetResourceDll(), nullptr);
  EXPECT_NE(MappedFile(module.GetResourceDll()).find(L"mirovane-satellite"), std::wstring::npos);
  EXPECT_EQ(ATL::LoadResourceText(IDS_SERVICE_STOPPED), L"Dienst beendet");
}

TEST_F(SatelliteDll, AnotherProductVersionIsNeitherUsedNorKeptLoaded) {
  // The test only proves something if the two version numbers differ.
  ASSERT_NE(ATL::GetProductVersionNumber(MIROVANE_TEST_OTHER_VERSION_DLL),
            ATL::GetProductVersionNumber(m_executable.c_str()));
  Place(MIROVANE_TEST_OTHER_VERSION_DLL, FolderOf(m_executable));
  CTestModule module;
  EXPECT_EQ(module.GetResourceDll(), nullptr);
  EXPECT_EQ(module.GetResourceInstance(), ::GetModuleHandleW(nullptr));
  // The rejected DLL was not left mapped after its version was read.
  EXPECT_FALSE(IsMapped(m_dllName));
  EXPECT_EQ(ATL::LoadResourceText(IDS_ERROR_CAPTION), L"Error");
}

TEST_F(SatelliteDll, OneInTheCurrentFolderAloneIsIgnored) {
  Place(MIROVANE_TEST_GERMAN_DLL, m_current);
  ASSERT_TRUE(::SetCurrentDirectoryW(m_current.c_str()));
  {
    // With only the current folder holding the DLL, no module search finds it.
    CTestModule module;  // no satellite folder configured
    EXPECT_EQ(module.GetResourceDll(), nullptr);
  }
  ConfigureSatelliteFolder(L".");  // a relative folder is the current one too
  CTestModule module;
  // The current folder stays excluded even when the configured satellite folder resolves to it.
  EXPECT_EQ(module.GetResourceDll(), nullptr);
  EXPECT_FALSE(IsMapped(m_dllName));
}

TEST_F(SatelliteDll, WithoutAnyTheExecutablesOwnResourcesAreUsed) {
  CTestModule module;
  EXPECT_EQ(module.GetResourceDll(), nullptr);
  EXPECT_EQ(module.GetResourceInstance(), ::GetModuleHandleW(nullptr));
  EXPECT_EQ(ATL::LoadResourceText(IDS_ERROR_CAPTION), L"Error");
}

TEST_F(SatelliteDll, TheAboutBoxSpeaksGermanWithTheGermanDll) {
  Place(MIROVANE_TEST_GERMAN_DLL, FolderOf(m_executable));
  CTestModule module;
  ASSERT_NE(module.GetResourceDll(), nullptr);
  // Loads product info from the German DLL, which supplies the German web link checked below;
  // TearDown restores it.
  ATL::LoadProductInfo();
  CAboutDialog about;
  // DoModal does not return until the dialog ends, so the checking callback has to close it with
  // IDOK.
  testing_gui::RunModal(
      [&] { return about.DoModal(nullptr); },
      [&](HWND dialog) {
        using testing_gui::TextOf;
        EXPECT_EQ(TextOf(dialog), L"Info \u00fcber Belvora Mirovane");
        EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDC_ABOUT_PRODUCT_VERSION)),
                  L"Produktversion " MIROVANE_TEST_PRODUCT_VERSION);
        EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDC_ABOUT_MODULE_VERSION)),
                  L"Modulversion " MIROVANE_TEST_FILE_VERSION);
        EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDC_ABOUT_EMAIL_LABEL)), L"E-Mail:");
        EXPECT_EQ(TextOf(::GetDlgItem(dialog, IDC_ABOUT_WARNING)).rfind(L"Warnung:", 0), 0u);
        // The control is asked for its object through this registered message; a null reply fails
        // the ASSERT before the link list is read.
        const UINT getThis = ::RegisterWindowMessageW(L"WTL_WM_GETTHIS");
        auto* web = reinterpret_cast<CHyperStatic*>(
            ::SendDlgItemMessageW(dialog, IDC_ABOUT_WEB_LINK, getThis, 0, 0));
        ASSERT_NE(web, nullptr);
        ASSERT_EQ(web->GetLinks().size(), 1u);
        EXPECT_EQ(web->GetLinks()[0].href, L"https://www.dovecrest.example/de/belvora");
        testing_gui::SaveScreenshot(dialog, L"about-de");
        ::SendMessageW(dialog, WM_COMMAND, IDOK, 0);
      });
}

TEST_F(SatelliteDll, TheTrayMenuAndBalloonsSpeakGermanWithTheGermanDll) {
  Place(MIROVANE_TEST_GERMAN_DLL, FolderOf(m_executable));
  CTestModule module;
  ASSERT_NE(module.GetResourceDll(), nullptr);
  // Where the notification-area window loads its menu from.
  const HMENU bar =
      ::LoadMenuW(ATL::AtlModule().GetResourceInstance(), MAKEINTRESOURCEW(IDR_TRAY_MENU));
  ASSERT_NE(bar, nullptr);
  using testing_menu::ExpectItems;
  using testing_menu::kPopUp;
  // The top bar has two popups, one for application mode and one for service mode.
  ExpectItems(bar, {{kPopUp, L"(Anwendung)"}, {kPopUp, L"(Diensthelfer)"}});
  // An id of 0 with empty text is expected where the menu has a separator.
  ExpectItems(::GetSubMenu(bar, 0), {{ID_TRAY_ABOUT, L"&Info..."},
                                     {ID_TRAY_OPEN_WEB_APPLICATION, L"&Webanwendung \u00f6ffnen"},
                                     {kPopUp, L"&HTTP-Server-Konfiguration"},
                                     {0, L""},
                                     {ID_TRAY_CLOSE, L"&Schlie\u00dfen"}});
  // The popup at index 2 of the first submenu holds the configuration files; the trailing spaces
  // are part of the expected texts.
  ExpectItems(::GetSubMenu(::GetSubMenu(bar, 0), 2),
              {{ID_TRAY_EDIT_HTTPD_CONFIG, L"httpd.config "},
               {ID_TRAY_EDIT_MKSERVERS_CONFIG, L"mkservers.config "},
               {ID_TRAY_EDIT_USERS_CONFIG, L"users.config "}});
  ExpectItems(::GetSubMenu(bar, 1), {{ID_TRAY_ABOUT, L"&Info..."},
                                     {0, L""},
                                     {ID_TRAY_START_SERVICE, L"Dienst &starten"},
                                     {ID_TRAY_STOP_SERVICE, L"Dienst &beenden"},
                                     {0, L""},
                                     {ID_TRAY_CLOSE, L"&Schlie\u00dfen"}});
  ::DestroyMenu(bar);
  EXPECT_EQ(ATL::LoadResourceText(IDS_SERVICE_STARTED), L"Dienst gestartet");
  EXPECT_EQ(ATL::GetTextLine(ATL::LoadStringWithReplacements(IDS_TRAY_TOOLTIP), 1),
            L"Belvora Mirovane (Dienstmodus)");
}

}  // namespace
