/*
 * Tests IDispatchImpl by calling a small calculator object only through IDispatch, with names and
 * calls resolved through a type library that the fixture registers from the test executable
 * itself. The fixture initializes COM, registers the library, installs a scoped module, then
 * creates the object. TearDown undoes these steps in reverse order: it releases the object before
 * the module, and unregisters the library before COM is uninitialized.
 */
#include "atl/dispatch_impl.h"

#include <gtest/gtest.h>

#include "atl/com_object.h"
#include "atl/variant.h"
#include "dispatch_test_idl.h"

namespace {

using ATL::CComObject;
using ATL::CComPtr;

// Add writes its sum through the out pointer, and Fail returns an error code, so the test can
// follow both a success and a failure through Invoke.
class CCalculator : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                    public ATL::IDispatchImpl<ICalculator, &LIBID_AtlDispatchTest> {
 public:
  BEGIN_COM_MAP(CCalculator)
  COM_INTERFACE_ENTRY(ICalculator)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(Add)(LONG a, LONG b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  STDMETHOD(Fail)() override { return E_ACCESSDENIED; }
};

// Registers the type library embedded in the test for the test's life.
class DispatchImpl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    ASSERT_EQ(::LoadTypeLibEx(self, REGKIND_REGISTER, &m_library), S_OK);
    // The scoped module is installed before the object is created and reset only after the object
    // is released, so the object's module lock is taken and returned on the same module.
    m_module = std::make_unique<ATL::CAtlModule>();
    CComObject<CCalculator>* raw = nullptr;
    ASSERT_EQ(CComObject<CCalculator>::CreateInstance(&raw), S_OK);
    // The static_cast picks the IDispatch base. The smart pointer AddRefs it, giving the object
    // its only reference.
    m_dispatch = static_cast<IDispatch*>(raw);
  }
  void TearDown() override {
    m_dispatch.Release();
    m_module.reset();  // releases the cached type information
    if (m_library) {
      TLIBATTR* attributes = nullptr;
      // The attributes give the id, version, locale and platform the library was registered under;
      // they are handed back with ReleaseTLibAttr.
      if (SUCCEEDED(m_library->GetLibAttr(&attributes))) {
        ::UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                            attributes->lcid, attributes->syskind);
        m_library->ReleaseTLibAttr(attributes);
      }
      m_library.Release();
    }
    ::CoUninitialize();
  }

  CComPtr<ITypeLib> m_library;
  std::unique_ptr<ATL::CAtlModule> m_module;
  CComPtr<IDispatch> m_dispatch;
};

TEST_F(DispatchImpl, NamesAndCallsGoThroughTheTypeLibrary) {
  LPOLESTR name = const_cast<LPOLESTR>(L"Add");
  DISPID dispid = 0;
  ASSERT_EQ(m_dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &dispid), S_OK);
  // Add has dispatch id 1 in the library; Fail is called below as id 2.
  EXPECT_EQ(dispid, 1);

  VARIANT arguments[2];  // in reverse order
  ::VariantInit(&arguments[0]);
  ::VariantInit(&arguments[1]);
  arguments[0].vt = VT_I4;
  arguments[0].lVal = 2;
  arguments[1].vt = VT_I4;
  arguments[1].lVal = 40;
  // Two positional arguments and no named ones. DISPPARAMS lists arguments last first, so Add
  // receives a = 40 and b = 2, giving 42.
  DISPPARAMS params{arguments, nullptr, 2, 0};
  ATL::CComVariant result;
  ASSERT_EQ(m_dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                               nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);

  // Fail takes no arguments. Because an EXCEPINFO is supplied, its error comes back as
  // DISP_E_EXCEPTION.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO exception{};
  EXPECT_EQ(m_dispatch->Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                               &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_ACCESSDENIED);  // the method's failure travels in the record
  ::SysFreeString(exception.bstrSource);
  ::SysFreeString(exception.bstrDescription);
  ::SysFreeString(exception.bstrHelpFile);
  // An id the library does not define gives DISP_E_MEMBERNOTFOUND, even with no EXCEPINFO or
  // argument-error pointer.
  EXPECT_EQ(m_dispatch->Invoke(99, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr,
                               nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

}  // namespace
