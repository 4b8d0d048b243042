// Connecting, device lists, connection loss and restore, and the two ways of delivery.
#include <atomic>
#include <thread>

#include "sim_client.h"

namespace simtest {
namespace {

using Events = std::vector<Event>;

// Builds a predicate for WaitFor that holds once at least n of the events passed to it carry the
// given id.
auto Has(DISPID id, size_t n = 1) {
  return [=](const Events& ev) {
    size_t k = 0;
    for (const Event& e : ev) k += e.id == id;
    return k >= n;
  };
}

class DvrsimConnection : public SimTest {
 protected:
  struct Live {
    ComPtr<IDVRMarvikRoot> root;
    ComPtr<IDVRMarvikServer> server;
    ComPtr<IDVRMarvikDevice> cam;  // the MJPEG camera
  };
  // A root over live.scn with rec_ advised, connected as demo.
  Live ConnectLive() {
    // Waits for the first event 2, which the successful connects in this file fire, before asking
    // the server for the camera named MJ.
    Live live;
    live.root = MakeRoot(L"live.scn", rec_);
    live.server = Connect(live.root.Get(), L"demo@localhost:5000", L"localhost", L"demo", L"demo");
    EXPECT_TRUE(rec_.WaitFor(Has(2)));
    live.cam = Device(live.server.Get(), L"MJ");
    return live;
  }
};

TEST_F(DvrsimConnection, ConnectAnswersWithTheRightEvent) {
  const struct {
    const wchar_t *address, *user, *password;
    DISPID event;
    LONG reason;
  } cases[] = {
      {L"localhost", L"demo", L"demo", 2, DVRMARVIK_REASON_NONE},
      {L"127.0.0.1:5000", L"DEMO", L"demo", 2, DVRMARVIK_REASON_NONE},
      {L"LOCALHOST:5000", L"demo", L"Demo", 4, DVRMARVIK_REASON_BAD_CREDENTIALS},
      {L"localhost", L"demo", L"", 4, DVRMARVIK_REASON_BAD_CREDENTIALS},
      {L"localhost", L"nobody", L"demo", 4, DVRMARVIK_REASON_BAD_CREDENTIALS},
      {L"localhost:5001", L"demo", L"demo", 4, DVRMARVIK_REASON_UNREACHABLE},
      {L"elsewhere:5000", L"demo", L"demo", 4, DVRMARVIK_REASON_UNREACHABLE},
  };
  // The rows cover several cases. A host without a port, the numeric loopback form and an
  // upper-case user name all connect. A password differing only in case, an empty password or an
  // unknown user are refused. A wrong port or host is reported as unreachable.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.address) + L" " + c.user + L"/" + c.password);
    rec_.Clear();
    // Each row gets a fresh root with no scenario file and a cleared recorder, so no connection or
    // event from an earlier row is counted.
    ComPtr<IDVRMarvikRoot> root = MakeRoot(nullptr, rec_);
    ComPtr<IDVRMarvikServer> server =
        Connect(root.Get(), L"demo@localhost:5000", c.address, c.user, c.password);
    ASSERT_TRUE(rec_.WaitFor([](const Events& ev) { return Has(2)(ev) || Has(4)(ev); }));
    Events ev = rec_.ServerEvents();
    // Only the first server event is compared. It must be 2 or 4, with the reason that row
    // expects.
    EXPECT_EQ(c.event, ev[0].id);
    EXPECT_EQ(c.reason, ev[0].reason);
    EXPECT_EQ(L"DVR Server", ev[0].server);
    // Events arrive on a thread other than the test's own.
    EXPECT_NE(GetCurrentThreadId(), ev[0].thread);
  }
}

TEST_F(DvrsimConnection, DeviceListsAreVariantArraysOfObjects) {
  ComPtr<IDVRMarvikRoot> root = MakeRoot(nullptr, rec_);
  ComPtr<IDVRMarvikServer> server =
      Connect(root.Get(), L"demo@localhost:5000", L"localhost", L"demo", L"demo");
  ASSERT_TRUE(rec_.WaitFor(Has(2)));

  // Pass 0 reads the root's server list and pass 1 the server's device list. Both are zero-based,
  // one-dimensional SAFEARRAYs of VARIANTs, with upper bounds 0 and 3.
  for (int list = 0; list < 2; ++list) {
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(S_OK, list ? server->GetDevices(&v) : root->GetServers(&v));
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, v.vt);
    ASSERT_EQ(1u, SafeArrayGetDim(v.parray));
    LONG lo = -1, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    EXPECT_EQ(0, lo);
    EXPECT_EQ(list ? 3 : 0, hi);
    for (LONG i = lo; i <= hi; ++i) {
      VARIANT item;
      VariantInit(&item);
      ASSERT_EQ(S_OK, SafeArrayGetElement(v.parray, &i, &item));
      EXPECT_EQ(VT_UNKNOWN, item.vt);
      ComPtr<IUnknown> obj;
      // Each element must answer QueryInterface for the interface of its list. VariantClear then
      // drops the element's own reference.
      EXPECT_EQ(S_OK,
                item.punkVal->QueryInterface(list ? IID_IDVRMarvikDevice : IID_IDVRMarvikServer,
                                             reinterpret_cast<void**>(obj.Put())));
      VariantClear(&item);
    }
    VariantClear(&v);
  }

  BSTR b = nullptr;
  ASSERT_EQ(S_OK, server->GetId(&b));
  EXPECT_EQ(L"MKSRV-0001", Str(b));
  const struct {
    const wchar_t *id, *name;
    bool recording;
  } expected[] = {{L"CAM-1", L"Entrance", false},
                  {L"CAM-2", L"Parking", true},
                  {L"CAM-3", L"Lobby HD", false},
                  {L"CAM-4", L"Yard", false}};
  auto devices = Devices(server.Get());
  ASSERT_EQ(4u, devices.size());
  // The four devices come back in this order. All are enabled, only CAM-2 is recording, and each
  // leads back to the same named server.
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(S_OK, devices[i]->GetId(&b));
    EXPECT_EQ(expected[i].id, Str(b));
    ASSERT_EQ(S_OK, devices[i]->GetName(&b));
    EXPECT_EQ(expected[i].name, Str(b));
    VARIANT_BOOL flag = VARIANT_FALSE;
    devices[i]->IsEnabled(&flag);
    EXPECT_EQ(VARIANT_TRUE, flag);
    devices[i]->IsRecording(&flag);
    EXPECT_EQ(expected[i].recording ? VARIANT_TRUE : VARIANT_FALSE, flag);
    ComPtr<IDVRMarvikServer> owner;
    ASSERT_EQ(S_OK, devices[i]->GetServer(owner.Put()));
    ASSERT_EQ(S_OK, owner->GetName(&b));
    EXPECT_EQ(L"DVR Server", Str(b));
  }
}

TEST_F(DvrsimConnection, TimelineLosesAndRestoresTheConnection) {
  ComPtr<IDVRMarvikRoot> root = MakeRoot(L"timeline.scn", rec_);
  ComPtr<IDVRMarvikServer> server =
      Connect(root.Get(), L"demo@127.0.0.1:5000", L"127.0.0.1:5000", L"demo", L"demo");
  ASSERT_TRUE(rec_.WaitFor(Has(2)));
  ComPtr<IDVRMarvikDevice> one = Device(server.Get(), L"F-CAM-1");
  ComPtr<IDVRMarvikDevice> two = Device(server.Get(), L"F-CAM-2");
  ASSERT_TRUE(one && two);
  ASSERT_EQ(S_OK, one->StartLive());
  ASSERT_EQ(S_OK, two->StartLive());

  // The timeline scenario drops the connection by itself. Per-camera sample counts are taken once
  // event 3 is seen, and then the test waits for the second connect.
  ASSERT_TRUE(rec_.WaitFor(Has(3)));
  const size_t oneAtLoss = rec_.Count(5, L"F-CAM-1"), twoAtLoss = rec_.Count(5, L"F-CAM-2");
  ASSERT_TRUE(rec_.WaitFor(Has(2, 2)));
  Events ev = rec_.Events();
  std::vector<std::pair<DISPID, LONG>> serverEvents;
  for (const Event& e : ev)
    if (e.id >= 2 && e.id <= 4) serverEvents.emplace_back(e.id, e.reason);
  const std::vector<std::pair<DISPID, LONG>> expected = {
      {2, DVRMARVIK_REASON_NONE}, {3, DVRMARVIK_REASON_LOST}, {2, DVRMARVIK_REASON_NONE}};
  // Server events 2 to 4 must read, in order: connect, loss with reason LOST, connect again, with
  // nothing else between them.
  EXPECT_EQ(expected, serverEvents);

  // The loss stopped the streams; the muted camera sent less than the other one.
  EXPECT_LE(rec_.Count(5, L"F-CAM-1"), oneAtLoss + 1);
  // The +1 above allows for a sample already on its way when event 3 was seen. By the time of the
  // loss, F-CAM-2 must have sent at least four fewer samples than F-CAM-1.
  EXPECT_GT(oneAtLoss, twoAtLoss + 3);

  // New device objects; the old ones cannot go live again.
  ComPtr<IDVRMarvikDevice> again = Device(server.Get(), L"F-CAM-1");
  ASSERT_TRUE(again);
  EXPECT_NE(one.Get(), again.Get());
  EXPECT_EQ(DVRMARVIK_E_NOT_CONNECTED, one->StartLive());
  EXPECT_EQ(S_OK, again->StartLive());
  EXPECT_EQ(S_OK, again->StopLive());
}

TEST_F(DvrsimConnection, ControlAndDisconnectFireServerEvents) {
  ComPtr<IDVRMarvikRoot> root = MakeRoot(nullptr, rec_);
  // The control interface is reached from the root by QueryInterface. Its calls find the server by
  // name, and an unknown name gives E_INVALIDARG.
  auto control = root.As<IDVRMarvikSimControl>(IID_IDVRMarvikSimControl);
  ASSERT_TRUE(control);
  ComPtr<IDVRMarvikServer> server =
      Connect(root.Get(), L"demo@localhost:5000", L"localhost", L"demo", L"demo");
  ASSERT_TRUE(rec_.WaitFor(Has(2)));
  BSTR name = SysAllocString(L"DVR Server");
  EXPECT_EQ(S_OK, control->LoseConnection(name));
  ASSERT_TRUE(rec_.WaitFor(Has(3)));
  // While the connection is lost, the server lists no devices. After the restore, signalled by a
  // second event 2, all four are back.
  EXPECT_TRUE(Devices(server.Get()).empty());
  EXPECT_EQ(S_OK, control->RestoreConnection(name));
  ASSERT_TRUE(rec_.WaitFor(Has(2, 2)));
  EXPECT_EQ(4u, Devices(server.Get()).size());
  EXPECT_EQ(S_OK, server->Disconnect());
  ASSERT_TRUE(rec_.WaitFor(Has(4)));
  // A requested Disconnect fires event 4 with reason REQUESTED, and it is the last event recorded.
  EXPECT_EQ(DVRMARVIK_REASON_REQUESTED, rec_.Events().back().reason);
  SysFreeString(name);
  BSTR unknown = SysAllocString(L"No such server");
  EXPECT_EQ(E_INVALIDARG, control->LoseConnection(unknown));
  SysFreeString(unknown);
}

TEST_F(DvrsimConnection, EventsReachASinkThatOffersOnlyIDispatch) {
  ComPtr<IDVRMarvikRoot> root = MakeRoot(L"live.scn", dispatchRec_);
  ComPtr<IDVRMarvikServer> server =
      Connect(root.Get(), L"demo@localhost:5000", L"localhost", L"demo", L"demo");
  ASSERT_TRUE(dispatchRec_.WaitFor(Has(2)));
  EXPECT_EQ(L"Bench", dispatchRec_.Events()[0].server);
  ComPtr<IDVRMarvikDevice> cam = Device(server.Get(), L"MJ");
  ASSERT_EQ(S_OK, cam->StartLive());
  ASSERT_TRUE(dispatchRec_.WaitFor(Has(5, 3)));
  // min caps the count at 3, so this checks that at least three samples came from MJ, whatever
  // came after them.
  EXPECT_EQ(3u, std::min<size_t>(3, dispatchRec_.Count(5, L"MJ")));
  EXPECT_EQ(S_OK, cam->StopLive());
}

TEST_F(DvrsimConnection, UnadviseWaitsForCallsInFlightButNotForItsOwn) {
  Live live = ConnectLive();
  ASSERT_TRUE(live.cam);
  ComPtr<IDVRMarvikDevice>& cam = live.cam;

  // A slow sink: Unadvise from outside returns only after the call in progress ended.
  std::atomic<int> entered{0}, left{0};
  // The sink sleeps 150 ms in each sample callback, so Unadvise lands while a call is in progress.
  // Equal counts of entered and left afterwards show that it waited for that call.
  rec_.onEvent = [&](const Event& e) {
    if (e.id != 5) return;
    ++entered;
    Sleep(150);
    ++left;
  };
  ASSERT_EQ(S_OK, cam->StartLive());
  while (entered == 0) Sleep(5);
  ASSERT_EQ(S_OK, point_->Unadvise(cookie_));
  EXPECT_EQ(entered.load(), left.load());
  point_.Reset();
  cam->StopLive();

  // Unadvise from inside a callback returns at once.
  Recorder inner;
  ComPtr<IConnectionPoint> point;
  auto container = live.root.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IDVRMarvikEvents, point.Put()));
  // A sample of the first live video may still be on its way while Advise runs:
  // the callback unadvises once it knows its cookie.
  std::atomic<DWORD> advised{0};
  std::atomic<HRESULT> unadvised{E_PENDING};
  inner.onEvent = [&](const Event& e) {
    // The cookie is read once, so the check and the Unadvise use the same value. Zero means Advise
    // has not yet returned, and E_PENDING limits the Unadvise to a single call.
    const DWORD cookie = advised;
    if (e.id == 5 && cookie && unadvised == E_PENDING) unadvised = point->Unadvise(cookie);
  };
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(static_cast<IDVRMarvikEvents*>(&inner), &cookie));
  advised = cookie;
  ASSERT_EQ(S_OK, cam->StartLive());
  ASSERT_TRUE(inner.WaitFor([&](const std::vector<Event>&) { return unadvised != E_PENDING; }));
  EXPECT_EQ(S_OK, unadvised.load());
  const size_t heard = inner.Count(5);
  cam->StopLive();
  // The pause gives any sample still queued time to arrive. The count must not change once the
  // sink has unadvised.
  Sleep(100);
  EXPECT_EQ(heard, inner.Count(5)) << "samples reached the sink after it unadvised";
  live.root.Reset();
}

// An event on its way to two sinks: the first one's callback unadvises the second.
// That returns at once (the thread must not wait for its own coming call), and
// the second sink hears nothing more, not even this event.
TEST_F(DvrsimConnection, UnadviseOfTheNextSinkFromACallbackReturnsAndSkipsThatSink) {
  Live live = ConnectLive();
  ASSERT_TRUE(live.cam);
  ComPtr<IDVRMarvikDevice>& cam = live.cam;

  Recorder second;
  DWORD cookie = 0;
  // The test relies on rec_, advised by the fixture, hearing each event before this second sink.
  ASSERT_EQ(S_OK, point_->Advise(static_cast<IDVRMarvikEvents*>(&second), &cookie));
  std::atomic<HRESULT> unadvised{E_PENDING};
  std::atomic<size_t> heardBefore{0};
  rec_.onEvent = [&](const Event& e) {
    if (e.id != 5 || unadvised != E_PENDING) return;
    // The second sink's count is taken once, on the first sample, just before it is unadvised.
    // Nothing may be added to it after that.
    heardBefore = second.Count(5);
    unadvised = point_->Unadvise(cookie);
  };
  ASSERT_EQ(S_OK, cam->StartLive());
  if (!rec_.WaitFor([&](const Events&) { return unadvised != E_PENDING; })) {
    // The SDK thread waits for itself: nothing would end it, not even the test's end.
    fprintf(stderr, "Unadvise from a callback deadlocked\n");
    fflush(stderr);
    // Exit code 3 marks this deadlock in the test run, since a thread waiting on itself can never
    // be joined.
    TerminateProcess(GetCurrentProcess(), 3);
  }
  EXPECT_EQ(S_OK, unadvised.load());
  const size_t seen = rec_.Count(5);
  // Three more samples after the unadvise give the removed sink chances to be reached. Its count
  // must still equal the one taken in the callback.
  ASSERT_TRUE(rec_.WaitFor(Has(5, seen + 3)));
  cam->StopLive();
  EXPECT_EQ(heardBefore.load(), second.Count(5));
  // The callback reads this test's locals: no call of it may outlive them.
  EXPECT_EQ(S_OK, point_->Unadvise(cookie_));
  point_.Reset();
}

}  // namespace
}  // namespace simtest
