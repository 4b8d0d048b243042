/*
 * Turns scenario text into a Scenario line by line: each line is split into words, the first word
 * picks the kind, and the rest are key=value options that the parsers take out one by one. A key
 * left over after parsing fails the line, and user and camera lines attach to the last server line
 * above them. Any error of a line is rethrown with its line number. LoadScenario takes the text
 * from a file named by an environment variable, then by two registry values, else the built-in
 * default.
 */
#include "dvrsim/scenario.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "dvrsim/default_scenario.h"

namespace dvrsim {
namespace {

// Measures the UTF-16 length first, then converts into a string of exactly that length.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

// Splits a line into words; "quoted text" is one word, key="quoted" keeps the key.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : line) {
    // A quote only toggles quoting and is dropped, so key="a b" becomes the one word key=a b, and
    // "" alone gives an empty word.
    if (c == '"') {
      quoted = !quoted;
      any = true;
      continue;
    }
    // Outside quotes, spaces, tabs and carriage returns end a word; runs of them add no empty
    // words because any stays false.
    if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (any) words.push_back(cur);
      cur.clear();
      any = false;
      continue;
    }
    cur += c;
    any = true;
  }
  if (quoted) throw ScenarioError("unclosed quote");
  if (any) words.push_back(cur);
  return words;
}

class Options {
 public:
  Options(const std::vector<std::string>& words, size_t first) {
    for (size_t i = first; i < words.size(); ++i) {
      size_t eq = words[i].find('=');
      // The word itself is not repeated: it may be a stray piece of a password.
      if (eq == std::string::npos)
        throw ScenarioError("expected key=value, found word " + std::to_string(i + 1));
      // The split is at the first '=', so a value may contain '='; a repeated key keeps its last
      // value.
      values_[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
  }
  // Removing the key it reads lets Done find the keys no parser asked for.
  std::string Take(const std::string& key, const std::string& fallback) {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    std::string v = it->second;
    values_.erase(it);
    return v;
  }
  std::string Need(const std::string& key) {
    if (!values_.count(key)) throw ScenarioError("missing " + key + "=");
    return Take(key, "");
  }
  bool Flag(const std::string& key, bool fallback) {
    // A missing key is read as the fallback's text, so it passes the same check.
    std::string v = Take(key, fallback ? "yes" : "no");
    if (v == "yes" || v == "1" || v == "true") return true;
    if (v == "no" || v == "0" || v == "false") return false;
    throw ScenarioError(key + " must be yes or no");
  }
  int Int(const std::string& key, int fallback, int lo, int hi) {
    std::string v = Take(key, std::to_string(fallback));
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // v.empty() catches "key=" with no digits, *end catches trailing text such as "25fps", and a
    // value beyond long saturates in strtol and then fails the range check.
    if (v.empty() || *end || n < lo || n > hi) throw ScenarioError(key + " out of range: " + v);
    return static_cast<int>(n);
  }
  void Done() const {
    if (!values_.empty()) throw ScenarioError("unknown key " + values_.begin()->first);
  }

 private:
  std::map<std::string, std::string> values_;
};

// Empty items are dropped, so "a,,b," gives two ids.
std::vector<std::wstring> List(const std::string& s) {
  std::vector<std::wstring> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(Wide(item));
  return out;
}

CameraDef ParseCamera(Options& o) {
  CameraDef c;
  c.id = Wide(o.Need("id"));
  c.name = Wide(o.Take("name", "Camera"));
  c.enabled = o.Flag("enabled", true);
  c.recording = o.Flag("recording", false);
  std::string codec = o.Take("codec", "mjpeg");
  if (codec == "mjpeg")
    c.codec = Codec::Mjpeg;
  else if (codec == "mpeg4")
    c.codec = Codec::Mpeg4;
  else
    throw ScenarioError("codec must be mjpeg or mpeg4");
  // Example: size=640x480 passes; 640x481 passes for mjpeg but fails the even-size check below for
  // mpeg4.
  std::string size = o.Take("size", "704x576");
  if (std::sscanf(size.c_str(), "%dx%d", &c.width, &c.height) != 2 || c.width < 16 ||
      c.height < 16 || c.width > 4096 || c.height > 4096)
    throw ScenarioError("size must be WxH, 16 to 4096");
  if (c.codec == Codec::Mpeg4 && (c.width % 2 || c.height % 2))
    throw ScenarioError("mpeg4 needs an even size");
  c.fps = o.Int("fps", 25, 1, 120);
  c.keyInterval = o.Int("key", 25, 1, 1000);
  c.rawEvery = o.Int("raw", 0, 0, 100000);
  c.audioEvery = o.Int("audio", 0, 0, 100000);
  return c;
}

UserDef ParseUser(Options& o) {
  UserDef u;
  u.name = Wide(o.Need("name"));
  u.password = Wide(o.Take("password", ""));
  u.digest = o.Take("digest", "");
  // Lower-casing lets the digest be written in either case.
  for (char& ch : u.digest) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  // A digest must be exactly 32 characters and cannot be given together with a password.
  if (!u.digest.empty() && (u.digest.size() != 32 || !u.password.empty()))
    throw ScenarioError("digest is 32 hex digits, instead of a password");
  u.cameras = List(o.Take("cameras", "*"));
  return u;
}

TimelineEntry ParseAt(const std::vector<std::string>& w) {
  static const std::map<std::string, TimelineAction> actions = {
      {"lose", TimelineAction::Lose},
      {"restore", TimelineAction::Restore},
      {"mute", TimelineAction::Mute},
      {"unmute", TimelineAction::Unmute}};
  // Example: "at 2.5 lose Main" records time 2.5, action Lose and target "Main"; nothing runs
  // here.
  if (w.size() != 4) throw ScenarioError("expected: at SECONDS ACTION TARGET");
  TimelineEntry e;
  char* end = nullptr;
  e.at = std::strtod(w[1].c_str(), &end);
  // *end rejects trailing text such as "2s"; negative times are refused.
  if (*end || e.at < 0) throw ScenarioError("bad time " + w[1]);
  auto it = actions.find(w[2]);
  if (it == actions.end()) throw ScenarioError("unknown action " + w[2]);
  e.action = it->second;
  e.target = Wide(w[3]);
  return e;
}

std::string ReadFile(const std::wstring& path) {
  // Opened in binary, so bytes reach ParseScenario unchanged; Words drops the carriage returns of
  // CRLF lines.
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) throw ScenarioError("cannot read the scenario file");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::wstring RegistryPath(HKEY root) {
  wchar_t buf[MAX_PATH];
  // size is in bytes, as RegGetValueW expects; any failure, including a value too long for the
  // buffer, reads as no path.
  DWORD size = sizeof(buf);
  if (RegGetValueW(root, L"SOFTWARE\\Marvik\\DVRSim", L"Scenario", RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS)
    return {};
  return buf;
}

}  // namespace

Scenario ParseScenario(const std::string& text) {
  Scenario sc;
  std::stringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    try {
      std::vector<std::string> w = Words(line);
      // Blank lines and lines whose first word starts with '#' are skipped; a '#' later in a line
      // is kept as text.
      if (w.empty() || w[0][0] == '#') continue;
      if (w[0] == "at") {
        sc.timeline.push_back(ParseAt(w));
        continue;
      }
      // Options is built before the kind is checked, so a word that is not key=value fails even a
      // line of unknown kind.
      Options o(w, 1);
      if (w[0] == "server") {
        ServerDef s;
        s.name = Wide(o.Need("name"));
        s.id = Wide(o.Take("id", ""));
        s.address = Wide(o.Need("address"));
        s.preset = o.Flag("preset", false);
        sc.servers.push_back(s);
      } else if (w[0] == "user" || w[0] == "camera") {
        if (sc.servers.empty()) throw ScenarioError(w[0] + " before any server");
        if (w[0] == "user")
          sc.servers.back().users.push_back(ParseUser(o));
        else
          sc.servers.back().cameras.push_back(ParseCamera(o));
      } else {
        throw ScenarioError("unknown line kind " + w[0]);
      }
      // Runs after the line's parser has taken its keys, so any unknown or misspelled key fails
      // the line.
      o.Done();
    } catch (const ScenarioError& e) {
      throw ScenarioError("scenario line " + std::to_string(number) + ": " + e.what());
    }
  }
  // Checked after all lines because users follow their server line; CRoot::Create relies on this
  // first user and password.
  for (const ServerDef& s : sc.servers)
    if (s.preset && (s.users.empty() || s.users[0].password.empty()))
      throw ScenarioError("a preset server needs a first user with a password");
  return sc;
}

const char* DefaultScenarioText() { return kDefaultScenario; }

Scenario LoadScenario() {
  std::wstring path;
  wchar_t env[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"DVRSIM_SCENARIO", env, MAX_PATH);
  // n is the length without the terminator when it fits; 0 for an unset variable, or MAX_PATH and
  // above, leaves path empty and falls through to the registry.
  if (n > 0 && n < MAX_PATH) path.assign(env, n);
  if (path.empty()) path = RegistryPath(HKEY_LOCAL_MACHINE);
  if (path.empty()) path = RegistryPath(HKEY_CURRENT_USER);
  // A file that is named but cannot be read is an error, not a fall back to the default.
  return ParseScenario(path.empty() ? std::string(kDefaultScenario) : ReadFile(path));
}

}  // namespace dvrsim
