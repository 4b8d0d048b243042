// The facade and the module's life: answers without a module, the rights
// questions against the SDK, and the runner thread's start and stop.
#include <gtest/gtest.h>

#include <thread>

#include "mod_marvik/facade.h"
#include "mod_marvik/mk_client.h"
#include "tests/mod_marvik/scenarios.h"
#include "tests/mod_marvik/sim_fixture.h"

namespace {

using mmtest::CModuleRun;

TEST(Facade, EverythingFalseWithoutModule) {
  ASSERT_EQ(mod_marvik::g_ModMarvikServer, nullptr);
  std::vector<unsigned char> body;
  int width = 0, height = 0;
  DeviceList devices;
  EXPECT_FALSE(GetLiveFrame(L"{A-01-A-CAM-1}", 1, &body, width, height));
  EXPECT_FALSE(IsServerConnected("dvr"));
  EXPECT_FALSE(GetAuthorizedDevices("admin", devices));
  EXPECT_FALSE(AuthenticateUser("admin", "admin"));
  EXPECT_FALSE(IsKnownCamera(L"{A-01-A-CAM-1}"));
}

TEST(Facade, FalseUntilTheClientHasLoggedIn) {
  // Built but never started: no client thread, no controller.
  mod_marvik::CModMarvikServer module("alpha", 5000, "admin", "admin", mmtest::ShortTimings());
  EXPECT_EQ(mod_marvik::g_ModMarvikServer, &module);
  DeviceList devices;
  EXPECT_FALSE(IsServerConnected("dvr"));
  EXPECT_FALSE(AuthenticateUser("admin", "admin"));
  EXPECT_FALSE(GetAuthorizedDevices("admin", devices));
}

TEST(Facade, AuthenticateUser) {
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  struct Case {
    const char *user, *password;
    bool ok;
  } cases[] = {
      {"admin", "admin", true}, {"guard", "guard", true}, {"admin", "wrong", false},
      {"admin", "", false},     {"stranger", "x", false}, {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AuthenticateUser(c.user, c.password), c.ok) << c.user << "/" << c.password;
}

// A request's user name and password are UTF-8 and reach the SDK as the text the
// browser meant: non-ASCII letters, every symbol and a blank.
TEST(Facade, RequestTextsReachTheSdkAsUtf8) {
  const std::string password = "!#$%&'()*+,/:;<=>?@[]^`{|}~ p\xc3\xa4ss";
  CModuleRun run(std::string(mmtest::kOneServer) + "user name=Zo\xc3\xab password=\"" + password +
                     "\" cameras=A-CAM-2\n",
                 "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  const struct Case {
    std::string user, password;
    bool ok;
  } cases[] = {
      {"Zo\xc3\xab", password, true},
      {"Zo\xc3\xab", password + "x", false},
      {"Zo\xc3\xab", password.substr(0, password.size() - 1), false},
      {"Zo\xeb", password, false},                                          // not UTF-8
      {"Zo\xc3\xab", "!#$%&'()*+,/:;<=>?@[]^`{|}~ p\xe4ss", false},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(AuthenticateUser(c.user, c.password), c.ok) << c.user;

  DeviceList devices;
  ASSERT_TRUE(GetAuthorizedDevices("Zo\xc3\xab", devices));
  EXPECT_EQ(devices, (DeviceList{{L"Dock", L"{A-01-A-CAM-2}"}}));
  EXPECT_FALSE(GetAuthorizedDevices("Zo\xeb", devices));
}

TEST(Facade, AuthorizedDevicesPerUser) {
  CModuleRun run(mmtest::kOneServer, "alpha", 5000, "admin", "admin");
  ASSERT_TRUE(run.WaitForCameras(3));
  DeviceList devices = {{L"kept", L"{kept}"}};
  ASSERT_TRUE(GetAuthorizedDevices("admin", devices));
  DeviceList expected = {{L"kept", L"{kept}"},
                         {L"Gate", L"{A-01-A-CAM-1}"},
                         {L"Dock", L"{A-01-A-CAM-2}"},
                         {L"Quiet", L"{A-01-A-CAM-3}"}};
  EXPECT_EQ(devices, expected);

  DeviceList guard;
  ASSERT_TRUE(GetAuthorizedDevices("guard", guard));
  EXPECT_EQ(guard, (DeviceList{{L"Gate", L"{A-01-A-CAM-1}"}}));

  DeviceList none = {{L"kept", L"{kept}"}};
  EXPECT_FALSE(GetAuthorizedDevices("nobody", none));
  EXPECT_EQ(none.size(), 1u);

  // Known whoever may see it; an identifier with a trailing NUL is the same camera.
  EXPECT_TRUE(IsKnownCamera(L"{A-01-A-CAM-3}"));
  EXPECT_TRUE(IsKnownCamera(std::wstring(L"{A-01-A-CAM-3}\0x", 16)));
  EXPECT_FALSE(IsKnownCamera(L"{A-01-A-CAM-9}"));
}

TEST(Module, LocalHostWithoutUserLogsInWithTheIntegrationAccount) {
  // The substitute SDK accepts no such account: the login is refused, but the
  // module must have tried it with the derived user name.
  CModuleRun run(mmtest::kOneServer, "LOCALHOST", 5000, "", "", mmtest::ShortTimings(),
                 [](mod_marvik::CModMarvikServer& module) {
                   module.GetClient().SetIntegrationSource(
                       {[] { return std::wstring(L"a,b"); }, [] { return std::wstring(L"PC"); },
                        [] { return std::string("Mv4#Qz8!tRk"); }});
                 });
  ATL::CComPtr<IDVRMarvikSimControl> control;
  ASSERT_TRUE(mmtest::WaitUntil([&] { return (control = run.Control()) != nullptr; }));
  ATL::CComBSTR journal;
  ASSERT_TRUE(mmtest::WaitUntil([&] {
    journal.Attach(nullptr);
    control->GetJournal(&journal);
    return journal.m_str && wcsstr(journal.m_str, L"{5B1E7C2A-93D4-4F6B-A2C8-1E0D9F3B7A64}");
  }));
}

TEST(Module, RunnerStartsTheClientOnceAndStopWaitsForIt) {
  HANDLE stopEvent = mod_marvik::g_ModuleStopEvent;
  ASSERT_NE(stopEvent, nullptr);
  for (int i = 0; i < 20; ++i) {
    std::unique_ptr<mod_marvik::CModMarvikServer> module(
        new mod_marvik::CModMarvikServer("alpha", 5000, "admin", "admin", mmtest::ShortTimings()));
    std::thread runner([&module] { module->Run(); });
    module->WaitUntilRunning();
    module->Stop();
    module.reset();  // the runner is past the module: it blocks on the global event
    SetEvent(stopEvent);
    runner.join();
  }
  // A runner that comes after the stop starts nothing.
  mod_marvik::CModMarvikServer module("alpha", 5000, "admin", "admin", mmtest::ShortTimings());
  module.Stop();
  std::thread late([&module] { module.Run(); });
  module.WaitUntilRunning();
  EXPECT_FALSE(module.GetClient().GetController());
  SetEvent(stopEvent);
  late.join();
}

}  // namespace
