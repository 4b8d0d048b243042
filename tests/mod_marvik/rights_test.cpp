// The rights question and its answer shapes, with a small rights object whose
// answers each test sets.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "atl/com_object.h"
#include "mod_marvik/error_codes.h"
#include "mod_marvik/mk_client.h"

namespace {

using mod_marvik::CCameraRecord;
using mod_marvik::ReadRightsAnswer;

// Builds a VT_BOOL SAFEARRAY with the given lower bound; the second bound counts only when dims is
// 2, and then no values are put, giving the malformed two-dimension case.
ATL::CComVariant BoolArray(std::vector<VARIANT_BOOL> values, LONG lower = 0, UINT dims = 1) {
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(values.size()), lower}, {1, 0}};
  ATL::CComVariant answer;
  answer.parray = SafeArrayCreate(VT_BOOL, dims, bounds);
  answer.vt = VT_ARRAY | VT_BOOL;
  for (size_t i = 0; i < values.size() && dims == 1; ++i) {
    LONG index = lower + static_cast<LONG>(i);
    SafeArrayPutElement(answer.parray, &index, &values[i]);
  }
  return answer;
}

// A one-element VT_I4 array for the wrong-type case; with an expected count of one, the
// two-element case must fail with the count error.
TEST(RightsAnswer, Shapes) {
  SAFEARRAYBOUND bound = {1, 0};
  ATL::CComVariant ints;
  ints.parray = SafeArrayCreate(VT_I4, 1, &bound);
  ints.vt = VT_ARRAY | VT_I4;
  struct Case {
    const char* name;
    ATL::CComVariant answer;
    HRESULT error;
    bool granted;
  } cases[] = {
      {"true", BoolArray({VARIANT_TRUE}), S_OK, true},
      {"false", BoolArray({VARIANT_FALSE}), S_OK, false},
      {"lower bound 1", BoolArray({VARIANT_TRUE}, 1), S_OK, true},
      {"wrong type", ints, mod_marvik::E_MK_RIGHTS_TYPE, false},
      {"empty", ATL::CComVariant(), mod_marvik::E_MK_RIGHTS_TYPE, false},
      {"two dimensions", BoolArray({VARIANT_TRUE}, 0, 2), mod_marvik::E_MK_RIGHTS_DIMENSIONS,
       false},
      {"two elements", BoolArray({VARIANT_TRUE, VARIANT_TRUE}), mod_marvik::E_MK_RIGHTS_COUNT,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A return must match the granted flag and means the case expected no error; a throw must
    // carry the case's HRESULT.
    try {
      EXPECT_EQ(ReadRightsAnswer(c.answer, 1), c.granted);
      EXPECT_EQ(c.error, S_OK);
    } catch (const ATL::CAtlException& e) {
      EXPECT_EQ(e.m_hr, c.error);
    }
  }
}

// Answers each device (told apart by its pointer) as told; checks the question.
class CFakeRights : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                    public IDVRMarvikRights {
 public:
  BEGIN_COM_MAP(CFakeRights)
  COM_INTERFACE_ENTRY(IDVRMarvikRights)
  END_COM_MAP()

  std::map<IUnknown*, std::function<HRESULT(VARIANT*)>> Answers;
  std::vector<std::wstring> Users;
  int BadQuestions = 0;

  STDMETHOD(Authenticate)(BSTR, VARIANT, VARIANT*, VARIANT, VARIANT, VARIANT_BOOL*) override {
    return E_NOTIMPL;
  }
  // A null user is recorded as empty; a question counts as bad unless it is a one-dimensional
  // VT_I4 array whose element at index 0 is 1.
  STDMETHOD(CheckRights)(IUnknown* device, BSTR user, VARIANT question, VARIANT* answer) override {
    Users.push_back(user ? user : L"");
    LONG index = 0, right = 0;
    if (question.vt != (VT_ARRAY | VT_I4) || SafeArrayGetDim(question.parray) != 1 ||
        FAILED(SafeArrayGetElement(question.parray, &index, &right)) || right != 1)
      ++BadQuestions;
    // The answer is cleared before the callback, so each callback fills an empty variant.
    VariantInit(answer);
    return Answers.at(device)(answer);
  }
};

// Each call copies the captured value into the answer and returns hr, so one answer can be given
// to any number of questions.
std::function<HRESULT(VARIANT*)> Answer(ATL::CComVariant value, HRESULT hr = S_OK) {
  return [value, hr](VARIANT* out) {
    value.CopyTo(out);
    return hr;
  };
}

// Stands in for an SDK device; only its identity matters here.
class CFakeDevice : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IUnknown {
 public:
  BEGIN_COM_MAP(CFakeDevice)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()
};

// Devices 1 (E_FAIL), 3 (S_FALSE despite a true array) and 4 (false) stay unlisted, so only S_OK
// with true lists a camera. Five "viewer" entries in Users show that a failure does not stop the
// later cameras from being asked.
TEST(RightsCheck, EachCameraAskedAndFailuresLeaveOnlyThatOneOut) {
  ATL::CComObject<CFakeRights>* rightsObject = nullptr;
  ASSERT_EQ(ATL::CComObject<CFakeRights>::CreateInstance(&rightsObject), S_OK);
  ATL::CComPtr<ATL::CComObject<CFakeRights>> rights(rightsObject);
  std::vector<ATL::CComPtr<IUnknown>> devices;
  for (int i = 0; i < 5; ++i) {
    ATL::CComObject<CFakeDevice>* device = nullptr;
    ATL::CComObject<CFakeDevice>::CreateInstance(&device);
    devices.emplace_back(static_cast<IUnknown*>(device));
  }
  rights->Answers[devices[0]] = Answer(BoolArray({VARIANT_TRUE}));
  rights->Answers[devices[1]] = Answer(ATL::CComVariant(), E_FAIL);
  rights->Answers[devices[2]] = Answer(BoolArray({VARIANT_TRUE}));
  rights->Answers[devices[3]] = Answer(BoolArray({VARIANT_TRUE}), S_FALSE);
  rights->Answers[devices[4]] = Answer(BoolArray({VARIANT_FALSE}));

  std::vector<CCameraRecord> cameras;
  for (size_t i = 0; i < devices.size(); ++i) {
    CCameraRecord record;
    record.Id = std::to_wstring(i);
    // The record holds the same IUnknown pointer that keys Answers, so the fake finds this
    // camera's answer.
    record.Device = devices[i];
    cameras.push_back(record);
  }
  mod_marvik::MarkAuthorizedCameras([&] { return ATL::CComPtr<IDVRMarvikRights>(rights); },
                                    L"viewer", cameras);
  std::vector<bool> listed;
  for (const CCameraRecord& camera : cameras) listed.push_back(camera.Listed);
  EXPECT_EQ(listed, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(rights->Users, std::vector<std::wstring>(5, L"viewer"));
  EXPECT_EQ(rights->BadQuestions, 0);
}

// With a factory that returns no rights object, default records stay unlisted.
TEST(RightsCheck, NoRightsObjectListsNothing) {
  std::vector<CCameraRecord> cameras(2);
  mod_marvik::MarkAuthorizedCameras([] { return ATL::CComPtr<IDVRMarvikRights>(); }, L"u", cameras);
  EXPECT_FALSE(cameras[0].Listed);
  EXPECT_FALSE(cameras[1].Listed);
}

}  // namespace
