/*
 * Tests the COM object base through a test class with two interfaces, whose FinalRelease counts
 * destructions in g_destroyed. The tests cover reference counting under concurrency,
 * QueryInterface against the interface map, and cleanup when FinalConstruct fails. The first and
 * third tests also check that the module lock count returns to its starting value.
 */
#include "atl/com_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "atl/com_ptr.h"

struct ICounter : public IUnknown {
  virtual LONG STDMETHODCALLTYPE Count() = 0;
};
struct INamed : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Name(BSTR* name) = 0;
};
// Gives the two interfaces IIDs, so the interface map and the smart pointers can name them.
__CRT_UUID_DECL(ICounter, 0x6f1e3a10, 0x1b2c, 0x4d5e, 0x8f, 0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5,
                0xf6)
__CRT_UUID_DECL(INamed, 0x6f1e3a11, 0x1b2c, 0x4d5e, 0x8f, 0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6)

namespace {

using ATL::CComObject;
using ATL::CComPtr;
using ATL::CComQIPtr;

std::atomic<int> g_destroyed{0};

class CCounter : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                 public ICounter,
                 public INamed {
 public:
  BEGIN_COM_MAP(CCounter)
  COM_INTERFACE_ENTRY(ICounter)
  COM_INTERFACE_ENTRY(INamed)
  END_COM_MAP()

  HRESULT FinalConstruct() { return failConstruct ? E_OUTOFMEMORY : S_OK; }
  void FinalRelease() { ++g_destroyed; }
  // Returns the raw reference count, so the tests can compare counts after the threads finish.
  LONG STDMETHODCALLTYPE Count() override { return m_dwRef; }
  HRESULT STDMETHODCALLTYPE Name(BSTR*) override { return E_NOTIMPL; }

  // Set only by the third test to make FinalConstruct fail, and reset right after so later
  // creations succeed.
  static bool failConstruct;
};
bool CCounter::failConstruct = false;

TEST(AtlComObject, ConcurrentAddRefAndReleaseDestroyExactlyOnce) {
  g_destroyed = 0;
  const LONG locksBefore = ATL::AtlModule().GetLockCount();
  CComObject<CCounter>* raw = nullptr;
  // CreateInstance returns the object with no reference and takes one module lock; the count of 1
  // at the end comes from the AddRef below.
  ASSERT_EQ(CComObject<CCounter>::CreateInstance(&raw), S_OK);
  EXPECT_EQ(ATL::AtlModule().GetLockCount(), locksBefore + 1);
  raw->AddRef();  // the test's own reference

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Eight threads each take and drop two references 20000 times. With an atomic count the total
    // never reaches zero while the test's reference is held, so no destruction happens in between.
    threads.emplace_back([raw] {
      for (int i = 0; i < 20000; ++i) {
        CComPtr<ICounter> p(raw);  // AddRef ... Release
        CComPtr<ICounter> q = p;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(raw->Count(), 1);
  EXPECT_EQ(g_destroyed, 0);
  // Dropping the last reference destroys the object once and returns its module lock.
  raw->Release();
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(ATL::AtlModule().GetLockCount(), locksBefore);
}

TEST(AtlComObject, QueryInterfaceAnswersTheTableAndOneIdentity) {
  CComObject<CCounter>* raw = nullptr;
  ASSERT_EQ(CComObject<CCounter>::CreateInstance(&raw), S_OK);
  CComPtr<ICounter> counter(raw);
  CComQIPtr<INamed> named(counter);
  ASSERT_TRUE(named);
  EXPECT_TRUE(counter.IsEqualObject(named));  // IUnknown is the same from both interfaces
  CComPtr<IDispatch> dispatch;
  EXPECT_EQ(counter.QueryInterface(&dispatch), E_NOINTERFACE);
  EXPECT_FALSE(dispatch);
  // Two references remain, counter's and the one named took through QueryInterface; the failed
  // query for IDispatch added none.
  EXPECT_EQ(counter->Count(), 2);
}

TEST(AtlComObject, FailedFinalConstructDeletesTheObjectAndItsModuleLock) {
  const LONG locksBefore = ATL::AtlModule().GetLockCount();
  g_destroyed = 0;
  CCounter::failConstruct = true;
  // Starts from a non-null pointer to show that CreateInstance clears the out pointer on failure.
  CComObject<CCounter>* raw = reinterpret_cast<CComObject<CCounter>*>(1);
  EXPECT_EQ(CComObject<CCounter>::CreateInstance(&raw), E_OUTOFMEMORY);
  CCounter::failConstruct = false;
  EXPECT_EQ(raw, nullptr);
  // FinalRelease still ran once, even though FinalConstruct failed.
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(ATL::AtlModule().GetLockCount(), locksBefore);
}

}  // namespace
