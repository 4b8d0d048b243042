// dvrsim.dll registered and unregistered by regsvr32 in this Wine prefix.
#include "sim_client.h"

#include "tests/common/process_start.h"

namespace simtest {
namespace {

// Runs regsvr32 on dvrsim.dll in the test directory, with the path quoted. A failure to start
// returns the error with the top bit set, so it is never 0. The code stays 1 if the process does
// not finish within 60 seconds.
DWORD RunRegsvr32(const std::wstring& switches) {
  const std::wstring cmd = L"regsvr32.exe " + switches + L" \"" + TestDir() + L"dvrsim.dll\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  testing_process::CStartFailure failure;
  if (!testing_process::StartProcess(nullptr, cmd, FALSE, 0, si, pi, &failure)) {
    ADD_FAILURE() << failure.text;
    return failure.error | 0x80000000u;
  }
  DWORD code = 1;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Reads a REG_SZ under HKCR\CLSID\{guid}\sub. A null name reads the key's default value, and any
// error yields "<missing>". size is in bytes, as RegGetValueW takes it.
std::wstring ClassValue(const CLSID& clsid, const wchar_t* sub, const wchar_t* name) {
  wchar_t guid[40], buf[MAX_PATH] = {};
  StringFromGUID2(clsid, guid, 40);
  DWORD size = sizeof buf;
  std::wstring key = std::wstring(L"CLSID\\") + guid + L"\\" + sub;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size))
    return L"<missing>";
  return buf;
}

// Keeps the thread in the multithreaded apartment for the scope of the test.
struct Com {
  Com() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~Com() { CoUninitialize(); }
};

TEST(DvrsimRegistration, Regsvr32RoundTrip) {
  Com com;
  // /s keeps regsvr32 silent, so only the exit code reports success.
  ASSERT_EQ(0u, RunRegsvr32(L"/s"));

  // Each class must name dvrsim.dll as its in-process server with ThreadingModel Both, and must be
  // creatable.
  for (const CLSID* clsid :
       {&CLSID_DVRMarvikRoot, &CLSID_DVRMarvikMediaSample, &CLSID_DVRMarvikSampleConverter}) {
    std::wstring server = ClassValue(*clsid, L"InprocServer32", nullptr);
    EXPECT_NE(std::wstring::npos, server.find(L"dvrsim.dll")) << server;
    EXPECT_EQ(L"Both", ClassValue(*clsid, L"InprocServer32", L"ThreadingModel"));
    ComPtr<IUnknown> object;
    EXPECT_EQ(S_OK, CoCreateInstance(*clsid, nullptr, 0x17, IID_IUnknown,
                                     reinterpret_cast<void**>(object.Put())));
  }
  // Creating the objects has loaded the DLL into this process.
  EXPECT_NE(nullptr, GetModuleHandleW(L"dvrsim.dll"));

  // The type library is the one the IDL names, and its event interface drives a sink's
  // vtable through ITypeInfo::Invoke, as a sink's IDispatch built on it does.
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_DVRMarvik, 1, 0, LOCALE_NEUTRAL, lib.Put()));
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(S_OK, lib->GetLibAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_DVRMarvik));
  EXPECT_EQ(1, attr->wMajorVerNum);
  EXPECT_EQ(0, attr->wMinorVerNum);
  lib->ReleaseTLibAttr(attr);

  ComPtr<ITypeInfo> info;
  ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(IID_IDVRMarvikEvents, info.Put()));
  const struct {
    const wchar_t* name;
    DISPID id;
  } methods[] = {{L"OnServerAdded", 1},  {L"OnServerConnected", 2}, {L"OnConnectionLost", 3},
                 {L"OnDisconnected", 4}, {L"OnMediaSample", 5},     {L"OnTextEvent", 7},
                 {L"OnServerTime", 15}};
  for (const auto& m : methods) {
    LPOLESTR name = const_cast<LPOLESTR>(m.name);
    MEMBERID id = 0;
    EXPECT_EQ(S_OK, info->GetIDsOfNames(&name, 1, &id)) << m.name;
    EXPECT_EQ(m.id, id) << m.name;
  }
  Recorder rec;
  VARIANT args[2];
  args[1].vt = VT_UNKNOWN;
  args[1].punkVal = nullptr;
  args[0].vt = VT_I4;
  args[0].lVal = 3;
  // DISPPARAMS lists arguments last-first, so args[1] is the first parameter (a null IUnknown) and
  // args[0] is the reason, 3. DISPID 3 is OnConnectionLost in the table above.
  DISPPARAMS params = {args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(S_OK, info->Invoke(static_cast<IDVRMarvikEvents*>(&rec), 3, DISPATCH_METHOD, &params,
                               &result, nullptr, nullptr));
  // Recorder event ids equal the DISPIDs, so the call arrives as event 3 carrying the reason 3.
  ASSERT_EQ(1u, rec.Count(3));
  EXPECT_EQ(3, rec.Events()[0].reason);

  // After unregistering, the class, its InprocServer32 key and the type library must all be gone.
  ASSERT_EQ(0u, RunRegsvr32(L"/u /s"));
  ComPtr<IUnknown> gone;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_DVRMarvikRoot, nullptr, 0x17, IID_IUnknown,
                                                  reinterpret_cast<void**>(gone.Put())));
  EXPECT_EQ(L"<missing>", ClassValue(CLSID_DVRMarvikRoot, L"InprocServer32", nullptr));
  ComPtr<ITypeLib> noLib;
  EXPECT_NE(S_OK, LoadRegTypeLib(LIBID_DVRMarvik, 1, 0, LOCALE_NEUTRAL, noLib.Put()));
}

}  // namespace
}  // namespace simtest
