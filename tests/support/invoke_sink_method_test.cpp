/*
 * Tests ATL::InvokeSinkMethod against CFakeSink, an in-process IDispatch. The sink records whether
 * the call arrived in the expected form, then either returns 42 or raises DISP_E_EXCEPTION with a
 * deferred fill-in. The fixture enters a multithreaded COM apartment and holds one sink through
 * both a concrete pointer and an IDispatch pointer, so a test can invoke through one and inspect
 * callOk through the other. The exception test checks that every field of the exception, including
 * one available only after the deferred callback runs, reaches the thread's error information.
 */
#include "support/invoke_sink_method.h"

#include <gtest/gtest.h>

#include "atl/bstr.h"
#include "atl/com_object.h"
#include "atl/com_ptr.h"
#include "atl/variant.h"

namespace {

using ATL::CComBSTR;
using ATL::CComObject;
using ATL::CComPtr;

constexpr DISPID kSucceeds = 1;
constexpr DISPID kFails = 2;

// The deferred fill-in: the description and scode exist only once this runs, so seeing the
// description afterwards proves InvokeSinkMethod called it.
HRESULT __stdcall FillInLater(EXCEPINFO* info) {
  info->bstrDescription = ::SysAllocString(L"camera gone");
  info->scode = E_FAIL;
  return S_OK;
}

// A sink whose method kFails raises an exception with deferred fill-in.
class CFakeSink : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IDispatch {
 public:
  BEGIN_COM_MAP(CFakeSink)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* info, UINT* argumentError) override {
    // callOk holds only if the caller passed IID_NULL, locale 0x0400, DISPATCH_METHOD and one
    // argument, a zeroed EXCEPINFO, an argument-error index preset to UINT(-1), and a result that
    // is null or empty.
    callOk = ::IsEqualIID(iid, IID_NULL) && lcid == 0x0400 && flags == DISPATCH_METHOD && params &&
             params->cArgs == 1 && info && !info->bstrDescription && !info->scode &&
             argumentError && *argumentError == static_cast<UINT>(-1) &&
             (!result || result->vt == VT_EMPTY);
    if (dispid == kSucceeds) {
      if (result) {
        result->vt = VT_I4;
        result->lVal = 42;
      }
      return S_OK;
    }
    // Any dispid other than kSucceeds takes this path, which leaves bstrDescription null for
    // FillInLater to supply.
    info->bstrSource = ::SysAllocString(L"DVR");
    info->bstrHelpFile = ::SysAllocString(L"help.chm");
    info->dwHelpContext = 17;
    info->pfnDeferredFillIn = &FillInLater;
    return DISP_E_EXCEPTION;
  }

  bool callOk = false;
};

class InvokeSinkMethod : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp aborts the test before it runs if COM or the sink cannot be set up.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CComObject<CFakeSink>* raw = nullptr;
    ASSERT_EQ(CComObject<CFakeSink>::CreateInstance(&raw), S_OK);
    // CreateInstance returns the object with no references; the two CComPtr assignments each add
    // one.
    m_sink = raw;
    m_dispatch = raw;
  }
  void TearDown() override {
    // Both references are released before CoUninitialize, so the sink is destroyed while COM is
    // still initialised.
    m_dispatch.Release();
    m_sink.Release();
    ::CoUninitialize();
  }
  // The argument is kept in a member so the pointer in the returned DISPPARAMS stays valid; there
  // are no named arguments.
  DISPPARAMS Params() {
    m_argument = 5;
    return DISPPARAMS{&m_argument, nullptr, 1, 0};
  }

  CComPtr<CComObject<CFakeSink>> m_sink;
  CComPtr<IDispatch> m_dispatch;
  ATL::CComVariant m_argument;
};

TEST_F(InvokeSinkMethod, PassesTheCallAndItsResult) {
  DISPPARAMS params = Params();
  ATL::CComVariant result(7);  // emptied before the call
  EXPECT_EQ(ATL::InvokeSinkMethod(m_dispatch, kSucceeds, &params, &result), S_OK);
  EXPECT_TRUE(m_sink->callOk);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);
}

TEST_F(InvokeSinkMethod, ExceptionBecomesTheThreadsErrorInformation) {
  DISPPARAMS params = Params();
  ::SetErrorInfo(0, nullptr);
  EXPECT_EQ(ATL::InvokeSinkMethod(m_dispatch, kFails, &params, nullptr), DISP_E_EXCEPTION);
  EXPECT_TRUE(m_sink->callOk);
  CComPtr<IErrorInfo> error;
  ASSERT_EQ(::GetErrorInfo(0, &error), S_OK);
  CComBSTR description, source, helpFile;
  GUID guid{};
  DWORD helpContext = 0;
  error->GetDescription(&description);
  error->GetSource(&source);
  error->GetHelpFile(&helpFile);
  error->GetHelpContext(&helpContext);
  error->GetGUID(&guid);
  EXPECT_STREQ(description, L"camera gone");  // filled in late
  EXPECT_STREQ(source, L"DVR");
  EXPECT_STREQ(helpFile, L"help.chm");
  EXPECT_EQ(helpContext, 17u);
  // The error's GUID is expected to be IID_IDispatch.
  EXPECT_TRUE(::IsEqualGUID(guid, IID_IDispatch));
}

}  // namespace
