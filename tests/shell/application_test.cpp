// The application object in process: interfaces, creation, IDispatch, events and
// the running instance; and a second application object in another process.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atl/com_object.h"
#include "atl/com_ptr.h"
#include "atl/module.h"
#include "child_process.h"
#include "tests/e2e/e2e_fixture.h"
#include "httpd/server.h"
#include "shell/application.h"
#include "test_module.h"

namespace {

using ATL::CComPtr;

// Each test gets a fresh factory and one application object in a single-threaded apartment;
// creating the instance is what sets g_pApplication.
class Application : public ::testing::Test {
 protected:
  void SetUp() override {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Reset here because tests change both test hooks.
    g_testIsService = FALSE;
    g_testNotifyIconWindow = nullptr;
    ASSERT_EQ(
        CApplication::CreateClassObject(IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IID_IApplication, reinterpret_cast<void**>(&application)),
        S_OK);
    ASSERT_NE(g_pApplication, nullptr);
    g_pApplication->SetMainThreadId(::GetCurrentThreadId());
  }
  // The running instance is closed while the object still exists. Releasing the client pointer and
  // then the factory must end the object and clear g_pApplication. Leftover quit messages are
  // drained so they cannot reach the next test.
  void TearDown() override {
    if (g_pApplication) g_pApplication->RunningInstance().Close();
    application.Release();
    factory.Release();
    EXPECT_EQ(g_pApplication, nullptr) << "the factory's release ends the object";
    DrainQuitMessages();
    ::CoUninitialize();
  }
  // Empties this thread's message queue and counts the WM_QUIT messages found in it.
  static int DrainQuitMessages() {
    int quits = 0;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      if (message.message == WM_QUIT) ++quits;
    return quits;
  }

  CComPtr<IClassFactory> factory;
  CComPtr<IApplication> application;
};

template <class Q>
CComPtr<Q> Query(IUnknown* object, REFIID iid, HRESULT expected = S_OK) {
  CComPtr<Q> out;
  EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), expected);
  return out;
}

TEST_F(Application, InterfacesAndConnectionPoints) {
  const auto dispatch = Query<IDispatch>(application, IID_IDispatch);
  const auto container =
      Query<IConnectionPointContainer>(application, IID_IConnectionPointContainer);
  const auto info2 = Query<IProvideClassInfo2>(application, IID_IProvideClassInfo2);
  const auto info = Query<IProvideClassInfo>(application, IID_IProvideClassInfo);
  const auto unknown = Query<IUnknown>(application, IID_IUnknown);
  // COM identity: IDispatch and IUnknown must be the same pointer as IApplication, and both
  // class-info interfaces must be one pointer too.
  EXPECT_EQ(static_cast<IUnknown*>(dispatch), static_cast<IUnknown*>(application.p));
  EXPECT_EQ(static_cast<IUnknown*>(unknown), static_cast<IUnknown*>(application.p))
      << "IUnknown is the first interface, IApplication";
  EXPECT_EQ(static_cast<IUnknown*>(info), static_cast<IUnknown*>(info2.p));
  for (const IID* other : {&IID_IConnectionPoint, &IID_IPropertyNotifySink, &IID_IApplicationEvents,
                           &DIID__ApplicationEvents})
    Query<IUnknown>(application, *other, E_NOINTERFACE);

  // The connection points, in map order.
  CComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  const IID* order[] = {&IID_IPropertyNotifySink, &DIID__ApplicationEvents};
  for (const IID* iid : order) {
    CComPtr<IConnectionPoint> point;
    ULONG fetched = 0;
    ASSERT_EQ(points->Next(1, &point, &fetched), S_OK);
    IID which{};
    EXPECT_EQ(point->GetConnectionInterface(&which), S_OK);
    EXPECT_TRUE(::IsEqualIID(which, *iid));
    CComPtr<IConnectionPoint> found;
    EXPECT_EQ(container->FindConnectionPoint(*iid, &found), S_OK);
    // FindConnectionPoint must return the same object as the enumeration, and each point must lead
    // back to the same container.
    EXPECT_EQ(found.p, point.p);
    CComPtr<IConnectionPointContainer> back;
    EXPECT_EQ(point->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back.p, container.p);
  }
  CComPtr<IConnectionPoint> none;
  EXPECT_EQ(points->Next(1, &none, nullptr), S_FALSE);
  EXPECT_EQ(container->FindConnectionPoint(IID_IApplication, &none), CONNECT_E_NOCONNECTION);

  GUID source{};
  EXPECT_EQ(info2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(::IsEqualGUID(source, DIID__ApplicationEvents));
  CComPtr<ITypeInfo> classInfo;
  ASSERT_EQ(info2->GetClassInfo(&classInfo), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(classInfo->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(::IsEqualGUID(attr->guid, CLSID_CApplication));
  classInfo->ReleaseTypeAttr(attr);
}

// A second CreateInstance hands out the same object without adding a module lock. With the
// client's references gone, the lock count drops by one, for example from 3 to 2, while the
// factory keeps the object alive. A new client raises the count back to 3.
TEST_F(Application, OneObjectPerProcessNoAggregationAndModuleLock) {
  CApplication* const object = g_pApplication;
  const LONG locksWithClient = ATL::AtlModule().GetLockCount();
  CComPtr<IUnknown> second;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&second)),
            S_OK);
  EXPECT_TRUE(application.IsEqualObject(second));
  EXPECT_EQ(g_pApplication, object);
  EXPECT_EQ(ATL::AtlModule().GetLockCount(), locksWithClient) << "one lock for all clients";

  CComPtr<IUnknown> aggregated;
  EXPECT_EQ(
      factory->CreateInstance(application, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
      CLASS_E_NOAGGREGATION);
  EXPECT_EQ(aggregated.p, nullptr);

  // Only the factory's reference left: no module lock, the object stays.
  second.Release();
  application.Release();
  EXPECT_EQ(ATL::AtlModule().GetLockCount(), locksWithClient - 1);
  EXPECT_EQ(g_pApplication, object);
  ASSERT_EQ(
      factory->CreateInstance(nullptr, IID_IApplication, reinterpret_cast<void**>(&application)),
      S_OK);
  EXPECT_EQ(g_pApplication, object);
  EXPECT_EQ(ATL::AtlModule().GetLockCount(), locksWithClient);
}

TEST_F(Application, GetIDsOfNames) {
  // The first name is the member's, every later one a name of its parameters
  // (Terminate has none). An unknown name's entry is DISPID_UNKNOWN, never what
  // the caller left there, nor a member's id.
  struct {
    const char* what;
    std::vector<const wchar_t*> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  } const cases[] = {
      {"Terminate", {L"Terminate"}, S_OK, {1}},
      {"any case", {L"TERMINATE"}, S_OK, {1}},
      {"with its own name as a parameter's",
       {L"terminate", L"Terminate"},
       DISP_E_UNKNOWNNAME,
       {1, DISPID_UNKNOWN}},
      {"with another parameter name",
       {L"Terminate", L"Started"},
       DISP_E_UNKNOWNNAME,
       {1, DISPID_UNKNOWN}},
      {"another member first",
       {L"Stop", L"Terminate"},
       DISP_E_UNKNOWNNAME,
       {DISPID_UNKNOWN, DISPID_UNKNOWN}},
      {"a prefix", {L"Term"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LPOLESTR> names;
    for (const wchar_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    // Prefilled with -7 so the test sees that every entry, unknown names included, is overwritten.
    std::vector<DISPID> ids(names.size(), -7);
    EXPECT_EQ(application->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                         LOCALE_USER_DEFAULT, ids.data()),
              c.hr);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(Application, InvokeErrorsAndTerminate) {
  VARIANT argument;
  ::VariantInit(&argument);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  DISPPARAMS one{&argument, nullptr, 1, 0};
  struct {
    const char* what;
    DISPID dispid;
    DISPPARAMS* params;
    HRESULT hr;
  } const cases[] = {
      {"no parameters", 1, nullptr, DISP_E_BADVARTYPE},
      {"an argument", 1, &one, DISP_E_BADPARAMCOUNT},
      {"unknown DISPID", 2, &none, DISP_E_MEMBERNOTFOUND},
  };
  // The result is preset to VT_I4 5 for each failing call. None of these failures may post a quit
  // message, as checked right after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT result;
    result.vt = VT_I4;
    result.lVal = 5;
    EXPECT_EQ(application->Invoke(c.dispid, IID_NULL, 0, DISPATCH_METHOD, c.params, &result,
                                  nullptr, nullptr),
              c.hr);
  }
  EXPECT_EQ(DrainQuitMessages(), 0);

  // A property get of DISPID 1 ends the loop like the call: two quit messages.
  VARIANT result;
  result.vt = VT_I4;
  EXPECT_EQ(
      application->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
      S_OK);
  // The preset VT_I4 is cleared to VT_EMPTY by the successful property get.
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(DrainQuitMessages(), 2);

  // In service mode DISPID 1 fails with kNotAnApplication through Invoke, copied into EXCEPINFO's
  // scode, as well as through a direct Terminate call.
  g_testIsService = TRUE;
  EXCEPINFO exception{};
  EXPECT_EQ(
      application->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &exception, nullptr),
      kNotAnApplication);
  EXPECT_EQ(exception.scode, kNotAnApplication);
  EXPECT_EQ(application->Terminate(), kNotAnApplication);

  // An error object that an earlier failure (a sink's, say) left on the thread
  // does not describe this call.
  CComPtr<ICreateErrorInfo> stale;
  ASSERT_EQ(::CreateErrorInfo(&stale), S_OK);
  stale->SetDescription(const_cast<LPOLESTR>(L"left by an event sink"));
  CComPtr<IErrorInfo> staleInfo;
  ASSERT_EQ(stale->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&staleInfo)), S_OK);
  ASSERT_EQ(::SetErrorInfo(0, staleInfo), S_OK);
  EXCEPINFO fresh{};
  EXPECT_EQ(application->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &fresh, nullptr),
            kNotAnApplication);
  EXPECT_EQ(fresh.scode, kNotAnApplication);
  EXPECT_EQ(fresh.bstrDescription, nullptr);
  ::SysFreeString(fresh.bstrSource);
  ::SysFreeString(fresh.bstrDescription);
  ::SysFreeString(fresh.bstrHelpFile);
  EXPECT_EQ(DrainQuitMessages(), 0) << "nothing is posted in service mode";
}

TEST_F(Application, TypeInformationFromTheExecutable) {
  UINT count = 0;
  EXPECT_EQ(application->GetTypeInfoCount(&count), S_OK);
  // Exactly one type info, at index 0; any other index gives DISP_E_BADINDEX, and a null out
  // pointer gives E_POINTER.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(application->GetTypeInfoCount(nullptr), E_POINTER);
  CComPtr<ITypeInfo> info;
  EXPECT_EQ(application->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(application->GetTypeInfo(0, 0, nullptr), E_POINTER);
  ASSERT_EQ(application->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(::IsEqualGUID(attr->guid, IID_IApplication));
  info->ReleaseTypeAttr(attr);
}

// An _ApplicationEvents sink that records the calls and answers with hr.
class CSink : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IDispatch {
 public:
  // The events IID maps to the IDispatch part, so the connection point's query for
  // _ApplicationEvents succeeds during Advise.
  BEGIN_COM_MAP(CSink)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY_IID(DIID__ApplicationEvents, IDispatch)
  END_COM_MAP()

  HRESULT hr = S_OK;
  // The DISPIDs received, in call order.
  std::vector<DISPID> calls;

  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*,
                    EXCEPINFO*, UINT*) override {
    // The events are method calls without arguments.
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(params->cArgs, 0u);
    calls.push_back(dispid);
    return hr;
  }
};

// CreateInstance gives an object with no references; wrapping it in the returned CComPtr takes the
// first one. The raw *sink pointer stays usable as long as that CComPtr lives.
CComPtr<IUnknown> MakeSink(CSink** sink, HRESULT hr) {
  ATL::CComObject<CSink>* object = nullptr;
  ATL::CComObject<CSink>::CreateInstance(&object);
  object->hr = hr;
  *sink = object;
  return CComPtr<IUnknown>(static_cast<IDispatch*>(object));
}

TEST_F(Application, EventsReachEverySinkAndReportTheFailure) {
  const auto container =
      Query<IConnectionPointContainer>(application, IID_IConnectionPointContainer);
  CComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__ApplicationEvents, &point), S_OK);
  CSink* failing = nullptr;
  CSink* working = nullptr;
  const auto first = MakeSink(&failing, E_ACCESSDENIED);
  const auto second = MakeSink(&working, S_OK);
  DWORD firstCookie = 0, secondCookie = 0;
  ASSERT_EQ(point->Advise(first, &firstCookie), S_OK);
  ASSERT_EQ(point->Advise(second, &secondCookie), S_OK);
  EXPECT_NE(firstCookie, secondCookie);

  // The failing sink's HRESULT is returned, yet the working sink is still called, as the next
  // lines check.
  EXPECT_EQ(g_pApplication->Fire_Started(), E_ACCESSDENIED);
  EXPECT_EQ(failing->calls, std::vector<DISPID>{1});
  EXPECT_EQ(working->calls, std::vector<DISPID>{1}) << "the second sink is still called";
  EXPECT_EQ(g_pApplication->Fire_Stopping(), E_ACCESSDENIED);
  EXPECT_EQ(working->calls, (std::vector<DISPID>{1, 2}));

  ASSERT_EQ(point->Unadvise(firstCookie), S_OK);
  // A cookie can be unadvised only once.
  EXPECT_EQ(point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(g_pApplication->Fire_Started(), S_OK);
  // The failing sink keeps its two calls, Started and Stopping, while the working sink gets a
  // third.
  EXPECT_EQ(failing->calls.size(), 2u);
  EXPECT_EQ(working->calls.size(), 3u);
  EXPECT_EQ(point->Unadvise(secondCookie), S_OK);

  // A sink that does not speak the interface is refused.
  DWORD cookie = 0;
  // The application object does not answer the events interface, so it cannot be advised as a
  // sink.
  EXPECT_EQ(point->Advise(application, &cookie), CONNECT_E_CANNOTCONNECT);
}

TEST_F(Application, RunningInstanceHeaderByMode) {
  struct {
    BOOL service;
    DWORD mode;
    DWORD window;
  } const cases[] = {{FALSE, 1, 0x4242}, {TRUE, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    g_testIsService = c.service;
    g_testNotifyIconWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x4242));
    ASSERT_NO_THROW(g_pApplication->RegisterRunningInstance());
    const auto* header = g_pApplication->RunningInstance().Header();
    EXPECT_EQ(header->processId, ::GetCurrentProcessId());
    EXPECT_EQ(header->applicationMode, c.mode);
    EXPECT_EQ(header->window, c.window);
    // Close must succeed each time so that the next case can register again.
    EXPECT_TRUE(g_pApplication->RunningInstance().Close());
  }
}

// This process holds the running instance and its server's port. The helper process, started on
// the same configuration, must name this process as the owner and report a bind failure, while
// this process's header stays as it was.
TEST_F(Application, SecondProcessFindsTheInstanceTakenAndItsServersCannotBind) {
  g_testNotifyIconWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x77));
  ASSERT_NO_THROW(g_pApplication->RegisterRunningInstance());
  const CConfigFiles files = WriteConfigFiles("admin=secret\n", "srv=127.0.0.1:1:admin:pw\n");
  httpd::CServer first("127.0.0.1", std::to_string(files.port));

  // Widened one char at a time, which keeps the path unchanged only for ASCII characters.
  const std::wstring config(files.httpdConfig.begin(), files.httpdConfig.end());
  CChildProcess second(L"application_helper.exe", L"\"" + config + L"\"");
  ASSERT_TRUE(second.Started()) << second.StartFailure();
  EXPECT_EQ(second.ReadLine(), "owner=" + std::to_string(::GetCurrentProcessId()));
  std::vector<std::string> events;
  // Collects the helper's event lines until "end" or an empty line.
  for (std::string line = second.ReadLine(); line != "end" && !line.empty();
       line = second.ReadLine())
    events.push_back(line);
  EXPECT_EQ(second.Wait(), 0u);
  ASSERT_FALSE(events.empty()) << "the second process's servers reported nothing";
  bool bindFailure = false;
  // Any event that mentions "bind" counts as the expected failure; the first event is printed when
  // none does.
  for (const std::string& event : events) bindFailure |= event.find("bind") != std::string::npos;
  EXPECT_TRUE(bindFailure) << events.front();

  // The owner's header is left as it was.
  const auto* header = g_pApplication->RunningInstance().Header();
  EXPECT_EQ(header->processId, ::GetCurrentProcessId());
  EXPECT_EQ(header->applicationMode, 1u);
  EXPECT_EQ(header->window, 0x77u);
}

}  // namespace
