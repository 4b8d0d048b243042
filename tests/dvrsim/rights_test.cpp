// Rights per user, password methods, and passwords kept out of the journal.
#include "sim_client.h"

namespace simtest {
namespace {

// Fixture for rights tests: loads two_servers.scn, connects North as admin and requires the first
// event to be id 2 before it takes the rights interface from North.
class DvrsimRights : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    root_ = MakeRoot(L"two_servers.scn", rec_);
    north_ = Connect(root_.Get(), L"admin@dvr-north:5000", L"dvr-north:5000", L"admin", L"admin");
    ASSERT_TRUE(rec_.WaitFor([](const std::vector<Event>& ev) { return !ev.empty(); }));
    ASSERT_EQ(2, rec_.Events()[0].id);
    rights_ = north_.As<IDVRMarvikRights>(IID_IDVRMarvikRights);
    ASSERT_TRUE(rights_);
  }
  // Releases rights_ and north_ before the root that owns them.
  void TearDown() override {
    rights_.Reset();
    north_.Reset();
    root_.Reset();
    SimTest::TearDown();
  }
  // Wraps Rights::Authenticate. The method and password travel as BSTR variants, while challenge
  // and reserved stay empty. answer starts as VARIANT_TRUE, so ok is false only when the callee
  // writes VARIANT_FALSE.
  HRESULT Authenticate(const wchar_t* user, const wchar_t* method, const wchar_t* password,
                       bool* ok) {
    BSTR u = SysAllocString(user);
    VARIANT m, challenge, reserved, pw;
    m.vt = VT_BSTR;
    m.bstrVal = SysAllocString(method);
    VariantInit(&challenge);
    VariantInit(&reserved);
    pw.vt = VT_BSTR;
    pw.bstrVal = SysAllocString(password);
    VARIANT_BOOL answer = VARIANT_TRUE;
    HRESULT hr = rights_->Authenticate(u, m, &challenge, reserved, pw, &answer);
    *ok = answer != VARIANT_FALSE;
    // VariantClear frees the BSTRs held by m and pw.
    VariantClear(&challenge);
    VariantClear(&m);
    VariantClear(&pw);
    SysFreeString(u);
    return hr;
  }
  // Asks for the given rights; answer holds one bool per right.
  HRESULT Check(const wchar_t* user, IDVRMarvikDevice* device, std::vector<LONG> rights,
                std::vector<bool>* answer) {
    SAFEARRAYBOUND bound = {static_cast<ULONG>(rights.size()), 0};
    VARIANT q, a;
    q.vt = VT_ARRAY | VT_I4;
    q.parray = SafeArrayCreate(VT_I4, 1, &bound);
    for (LONG i = 0; i < static_cast<LONG>(rights.size()); ++i)
      SafeArrayPutElement(q.parray, &i, &rights[static_cast<size_t>(i)]);
    BSTR u = SysAllocString(user);
    HRESULT hr = rights_->CheckRights(device, u, q, &a);
    SysFreeString(u);
    VariantClear(&q);
    answer->clear();
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(VT_ARRAY | VT_BOOL, a.vt);
      EXPECT_EQ(1u, SafeArrayGetDim(a.parray));
      // One answer per right asked, in the same order.
      EXPECT_EQ(rights.size(), a.parray->rgsabound[0].cElements);
      for (LONG i = 0; i < static_cast<LONG>(a.parray->rgsabound[0].cElements); ++i) {
        VARIANT_BOOL b = VARIANT_FALSE;
        SafeArrayGetElement(a.parray, &i, &b);
        answer->push_back(b != VARIANT_FALSE);
      }
    }
    VariantClear(&a);
    return hr;
  }

  ComPtr<IDVRMarvikRoot> root_;
  ComPtr<IDVRMarvikServer> north_;
  ComPtr<IDVRMarvikRights> rights_;
};

// User names match regardless of case, but passwords do not. MD5-u takes the clear password, so
// passing a digest to it fails. MD5 takes the 32-hex digest in either case. An unknown user gives
// S_OK with false, and an unknown method gives an error.
TEST_F(DvrsimRights, AuthenticateByMethod) {
  const struct {
    const wchar_t *user, *method, *password;
    HRESULT hr;
    bool ok;
  } cases[] = {
      {L"admin", L"MD5-u", L"admin", S_OK, true},
      {L"ADMIN", L"MD5-u", L"admin", S_OK, true},
      {L"admin", L"MD5-u", L"Admin", S_OK, false},
      {L"admin", L"MD5-u", L"", S_OK, false},
      {L"guard", L"MD5-u", L"secret", S_OK, true},  // stored as its digest
      {L"guard", L"MD5-u", L"5ebe2294ecd0e0f08eab7690d2a6ee69", S_OK, false},
      {L"guard", L"MD5", L"5EBE2294ECD0E0F08EAB7690D2A6EE69", S_OK, true},
      {L"admin", L"MD5", L"21232f297a57a5a743894a0e4a801fc3", S_OK, true},
      {L"admin", L"plain", L"admin", S_OK, true},
      {L"nobody", L"MD5-u", L"admin", S_OK, false},
      {L"admin", L"SHA1", L"admin", DVRMARVIK_E_UNKNOWN_METHOD, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.user) + L" " + c.method + L" " + c.password);
    bool ok = !c.ok;
    EXPECT_EQ(c.hr, Authenticate(c.user, c.method, c.password, &ok));
    EXPECT_EQ(c.ok, ok);
  }
}

// guard may view gate live but not dock. An unknown user gets S_FALSE with a false answer rather
// than an error.
TEST_F(DvrsimRights, CheckRightsPerUserAndCamera) {
  ComPtr<IDVRMarvikDevice> gate = Device(north_.Get(), L"N-CAM-1");
  ComPtr<IDVRMarvikDevice> dock = Device(north_.Get(), L"N-CAM-2");
  ASSERT_TRUE(gate && dock);
  const struct {
    const wchar_t* user;
    IDVRMarvikDevice* device;
    HRESULT hr;
    bool live;
  } cases[] = {
      {L"admin", gate.Get(), S_OK, true},      {L"admin", dock.Get(), S_OK, true},
      {L"guard", gate.Get(), S_OK, true},      {L"guard", dock.Get(), S_OK, false},
      {L"nobody", gate.Get(), S_FALSE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    std::vector<bool> answer;
    EXPECT_EQ(c.hr, Check(c.user, c.device, {DVRMARVIK_RIGHT_LIVE}, &answer));
    EXPECT_EQ(std::vector<bool>{c.live}, answer);
  }
  std::vector<bool> answer;
  // An unknown right id, 7, is answered false without failing the call.
  EXPECT_EQ(S_OK, Check(L"admin", gate.Get(), {DVRMARVIK_RIGHT_LIVE, 7}, &answer));
  EXPECT_EQ((std::vector<bool>{true, false}), answer);

  // A disabled camera is listed but cannot go live.
  ComPtr<IDVRMarvikDevice> old = Device(north_.Get(), L"N-CAM-3");
  VARIANT_BOOL enabled = VARIANT_TRUE;
  old->IsEnabled(&enabled);
  EXPECT_EQ(VARIANT_FALSE, enabled);
  EXPECT_EQ(DVRMARVIK_E_NO_DEVICE, old->StartLive());

  // Without a connection both questions fail.
  ASSERT_EQ(S_OK, north_->Disconnect());
  // Waits for OnDisconnected (id 4) as the latest event before querying.
  ASSERT_TRUE(rec_.WaitFor([](const std::vector<Event>& ev) { return ev.back().id == 4; }));
  bool ok = true;
  // The helper's answer starts true, so ok being false shows the callee cleared it.
  EXPECT_EQ(DVRMARVIK_E_NOT_CONNECTED, Authenticate(L"admin", L"MD5-u", L"admin", &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(DVRMARVIK_E_NOT_CONNECTED, Check(L"admin", gate.Get(), {1}, &answer));
}

// GetServers lists the preset South before North. Connecting South makes its OnServerConnected (id
// 2) the first server event.
TEST_F(DvrsimRights, PresetServerIsListedAndConnects) {
  VARIANT list;
  ASSERT_EQ(S_OK, root_->GetServers(&list));
  ASSERT_EQ(2u, list.parray->rgsabound[0].cElements);
  std::vector<std::wstring> names;
  for (LONG i = 0; i < 2; ++i) {
    VARIANT item;
    VariantInit(&item);
    SafeArrayGetElement(list.parray, &i, &item);
    auto server = ComPtr<IUnknown>(item.punkVal).As<IDVRMarvikServer>(IID_IDVRMarvikServer);
    BSTR b = nullptr;
    server->GetName(&b);
    names.push_back(Str(b));
    if (i == 0) {
      rec_.Clear();
      ASSERT_EQ(S_OK, server->Connect());
      // Text events (id 7) alone do not end the wait.
      ASSERT_TRUE(rec_.WaitFor([](const std::vector<Event>& ev) {
        for (const Event& e : ev)
          if (e.id != 7) return true;
        return false;
      }));
      const std::vector<Event> ev = rec_.ServerEvents();
      EXPECT_EQ(2, ev[0].id);
      EXPECT_EQ(L"South", ev[0].server);
    }
    VariantClear(&item);
  }
  VariantClear(&list);
  EXPECT_EQ((std::vector<std::wstring>{L"South", L"North"}), names);
}

// A wrong password is reported as S_OK with false. The journal records SetPassword and
// Authenticate with the server and user names but never the secret.
TEST_F(DvrsimRights, PasswordsNeverReachTheJournal) {
  const wchar_t* secret = L"Pw-never-logged-42";
  bool ok = true;
  EXPECT_EQ(S_OK, Authenticate(L"admin", L"MD5-u", secret, &ok));
  EXPECT_FALSE(ok);
  BSTR pw = SysAllocString(secret);
  EXPECT_EQ(S_OK, north_->SetPassword(pw));
  SysFreeString(pw);
  rec_.Clear();
  EXPECT_EQ(S_OK, north_->Connect());
  // Waits for any event and does not require a successful connect.
  ASSERT_TRUE(rec_.WaitFor([](const std::vector<Event>& ev) { return !ev.empty(); }));

  auto control = root_.As<IDVRMarvikSimControl>(IID_IDVRMarvikSimControl);
  BSTR journal = nullptr;
  ASSERT_EQ(S_OK, control->GetJournal(&journal));
  std::wstring text = Str(journal);
  EXPECT_NE(std::wstring::npos, text.find(L"SetPassword \"North\""));
  EXPECT_NE(std::wstring::npos, text.find(L"Authenticate \"North\" user=admin"));
  EXPECT_EQ(std::wstring::npos, text.find(secret));
}

}  // namespace
}  // namespace simtest
