#pragma once
// The simulated world: servers with their users and cameras, and a timeline.
#include <stdexcept>
#include <string>
#include <vector>

namespace dvrsim {

enum class Codec { Mjpeg, Mpeg4 };

struct CameraDef {
  std::wstring id;
  std::wstring name;
  bool enabled = true;
  bool recording = false;
  Codec codec = Codec::Mjpeg;
  int width = 704;
  int height = 576;
  int fps = 25;
  int keyInterval = 25;  // MPEG-4 only; MJPEG samples are all key samples
  int rawEvery = 0;      // every n-th sample is a raw picture instead (0: never)
  int audioEvery = 0;    // an audio sample after every n-th video sample (0: never)
};

struct UserDef {
  std::wstring name;
  std::wstring password;              // clear text, or empty when digest is given
  std::string digest;                 // lower-case hex MD5 of the password
  std::vector<std::wstring> cameras;  // device ids; "*" for all
};

struct ServerDef {
  std::wstring name;
  std::wstring id;
  std::wstring address;  // host:port
  bool preset = false;   // listed by the root from the start, logged in as its first user
  std::vector<UserDef> users;
  std::vector<CameraDef> cameras;
};

enum class TimelineAction { Lose, Restore, Mute, Unmute };

struct TimelineEntry {
  double at = 0;  // seconds after the first successful Connect
  TimelineAction action = TimelineAction::Lose;
  std::wstring target;  // server name, or device id for Mute/Unmute
};

struct Scenario {
  std::vector<ServerDef> servers;
  std::vector<TimelineEntry> timeline;
};

struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws ScenarioError naming the line.
Scenario ParseScenario(const std::string& text);

// DVRSIM_SCENARIO (a file path), else the registry value "Scenario" under
// HKLM, then HKCU, "SOFTWARE\Marvik\DVRSim", else the built-in default.
Scenario LoadScenario();
const char* DefaultScenarioText();

}  // namespace dvrsim
