// The scenario text: the built-in world and the errors of a bad file.
#include <windows.h>

#include <gtest/gtest.h>

#include "dvrsim/scenario.h"

namespace dvrsim {
namespace {

// The default text must give one server with the single user demo and four cameras at 25 fps. The
// three counts are independent, so one camera may add to both hd and mpeg4.
TEST(DvrsimScenario, DefaultWorldHasFourCamerasAt25Fps) {
  Scenario s = ParseScenario(DefaultScenarioText());
  ASSERT_EQ(1u, s.servers.size());
  const ServerDef& server = s.servers[0];
  ASSERT_EQ(1u, server.users.size());
  EXPECT_EQ(L"demo", server.users[0].name);
  ASSERT_EQ(4u, server.cameras.size());
  int sd = 0, hd = 0, mpeg4 = 0;
  for (const CameraDef& c : server.cameras) {
    EXPECT_EQ(25, c.fps);
    sd += c.codec == Codec::Mjpeg && c.width == 704 && c.height == 576;
    hd += c.width == 1920 && c.height == 1080;
    mpeg4 += c.codec == Codec::Mpeg4 && c.keyInterval == 25;
  }
  EXPECT_EQ(2, sd);
  EXPECT_EQ(1, hd);
  EXPECT_EQ(1, mpeg4);
}

// Every bad text must throw ScenarioError whose message contains the expected fragment. Line
// numbers start at 1 and count blank lines. The last case's value, split off by the space after
// "password=", must not leak into any message.
TEST(DvrsimScenario, BadLinesAreNamed) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"camera id=1", "line 1: camera before any server"},
      {"server name=a\n", "line 1: missing address="},
      {"server name=a address=h:1\ncamera id=1 size=10x10", "line 2: size must be WxH"},
      {"server name=a address=h:1\ncamera id=1 codec=h264", "line 2: codec must be"},
      {"server name=a address=h:1\ncamera id=1 fps=0", "line 2: fps out of range"},
      {"server name=a address=h:1\ncamera id=1 codec=mpeg4 size=175x143", "mpeg4 needs an even"},
      {"server name=a address=h:1\nuser name=u digest=abc", "line 2: digest is 32 hex"},
      {"server name=a address=h:1 colour=red", "line 1: unknown key colour"},
      {"server name=\"a address=h:1", "line 1: unclosed quote"},
      {"server name=a address=h:1 preset=yes", "preset server needs"},
      {"\n\nat soon lose a", "line 3: bad time soon"},
      {"at 1 explode a", "line 1: unknown action explode"},
      {"printer name=x", "line 1: unknown line kind printer"},
      {"server name=a address=h:1\nuser name=u password= hunter2", "line 2: expected key=value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseScenario(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
      EXPECT_EQ(std::string::npos, std::string(e.what()).find("hunter2")) << e.what();
    }
  }
}

}  // namespace
}  // namespace dvrsim

namespace simtest {
// Declared here because this file includes only scenario.h, not sim_client.h.
std::wstring TestDir();
}

namespace dvrsim {
namespace {

// The environment variable first, then the registry value, then the built-in world.
TEST(DvrsimScenario, FoundThroughEnvironmentThenRegistryThenDefault) {
  const std::wstring dir = simtest::TestDir() + L"scenarios\\";
  const std::wstring live = dir + L"live.scn", timeline = dir + L"timeline.scn";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Marvik\\DVRSim", 0,
                                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegSetValueExW(key, L"Scenario", 0, REG_SZ, reinterpret_cast<const BYTE*>(live.c_str()),
                 static_cast<DWORD>((live.size() + 1) * sizeof(wchar_t)));
  SetEnvironmentVariableW(L"DVRSIM_SCENARIO", timeline.c_str());
  EXPECT_EQ(L"Flaky", LoadScenario().servers.at(0).name);
  SetEnvironmentVariableW(L"DVRSIM_SCENARIO", nullptr);
  EXPECT_EQ(L"Bench", LoadScenario().servers.at(0).name);
  RegDeleteValueW(key, L"Scenario");
  RegCloseKey(key);
  EXPECT_EQ(L"DVR Server", LoadScenario().servers.at(0).name);

  // A named file that cannot be read throws instead of falling back to the registry or default.
  SetEnvironmentVariableW(L"DVRSIM_SCENARIO", (dir + L"missing.scn").c_str());
  EXPECT_THROW(LoadScenario(), ScenarioError);
  // Clearing the variable afterwards keeps later scenario loads on the registry and default path.
  SetEnvironmentVariableW(L"DVRSIM_SCENARIO", nullptr);
}

}  // namespace
}  // namespace dvrsim
