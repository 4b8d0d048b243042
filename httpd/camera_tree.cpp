// The camera tree. Every text that comes from the configuration or the DVR server
// is escaped as a JSON string, so a name with a quote still gives a valid tree.
#include "httpd/camera_tree.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "configuration/configuration_manager.h"
#include "httpd/json_text.h"
#include "mod_marvik/facade.h"

namespace httpd {

// The counter is shared by all requests, so every camera node gets a number unused by earlier
// trees; the atomic keeps concurrent requests from reusing one.
std::atomic<std::int32_t> g_CameraNodeCounter{0};

namespace {

// The layouts file path is relative to the configured document root.
const char kLayoutsFile[] = "lib/js/initial-tree-layouts.json";
const char kLivePage[] = "live-video-frame.dyn";

}  // namespace

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int wideLength = static_cast<int>(text.size());
  // The first call only measures the result. The explicit length means no terminator is converted.
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
  // An empty input returns early, so a zero length here means the conversion failed.
  if (length <= 0) throw std::runtime_error("UTF8 Conversion error.");
  std::string result(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, &result[0], length, nullptr,
                            nullptr) != length)
    throw std::runtime_error("UTF8 Conversion error.");
  return result;
}

// Replaces every occurrence of the character's first code unit in text with '%' and its lowercase
// hex code without leading zeros; '\' (0x5C) becomes "%5c". It returns the number of replacements,
// and an empty character replaces nothing.
int PercentEncodeChar(const std::wstring& character, std::wstring& text) {
  if (character.empty()) return 0;
  const wchar_t c = character[0];
  std::wstring replacement;
  // The "|| replacement.empty()" check makes code 0 still give one digit, "0".
  for (unsigned code = static_cast<unsigned>(c); code != 0 || replacement.empty(); code >>= 4)
    replacement.insert(replacement.begin(), L"0123456789abcdef"[code & 0xF]);
  replacement.insert(replacement.begin(), L'%');
  int count = 0;
  for (std::size_t at = text.find(c); at != std::wstring::npos;
       at = text.find(c, at + replacement.size())) {
    text.replace(at, 1, replacement);
    ++count;
  }
  return count;
}

std::string MakeTreeRootNode(const std::string& name) {
  // The node is returned as a fragment without braces; GetDevTree adds them and the children
  // array.
  return "\"attr\": { \"id\":\"root\", \"rel\":\"root\" }, \"data\":\"" + EscapeJsonString(name) +
         "\", \"state\":\"open\", \"children\" : ";
}

std::string MakeServersNode(const std::string& user) {
  std::string label, connection;
  // With no configured server the label is empty.
  if (!configuration::CConfigurationManager::Instance().GetFirstMkServer(label, connection))
    label.clear();

  std::ostringstream out;
  out << "\"attr\" : { \"id\":\"servers\", \"name\":\"servers\" }, \"data\":\"Servers\", "
         "\"state\":\"open\", "
      << "\"children\" : "
      << "["
      << "{";
  out << "\"attr\" : { \"id\":\"server\", \"name\":\"server\" }, \"data\":\""
      << EscapeJsonString(label) << "\""
      << ", \"state\":\"open\", "
      << "\"children\" : "
      << "[";

  DeviceList devices;
  // If the lookup fails, the server node gets an empty children list.
  if (GetAuthorizedDevices(user, devices)) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      std::wstring id = devices[i].second;
      // Backslashes in the id are percent-encoded before the id goes into the camera URL's query.
      PercentEncodeChar(L"\\", id);
      const std::int32_t number = ++g_CameraNodeCounter;
      out << "{"
          << "\"attr\" : { \"id\":\"camera\", \"name\":\"camera\", \"camid\":\""
          << "camera-id-" << number << "\", ";
      out << "\"camurl\":\""
          << "/" << kLivePage << "?device=" << EscapeJsonString(WideToUtf8(id)) << "\" }, ";
      out << "\"data\":\"" << EscapeJsonString(WideToUtf8(devices[i].first)) << "\"";
      // A comma separates the items and a newline follows the last one, keeping the array valid.
      out << "}" << (i + 1 < devices.size() ? "," : "\n");
    }
  }
  out << "]"
      << "}"
      << "]";
  return out.str();
}

std::string ReadTreeLayouts() {
  const std::string root =
      configuration::CConfigurationManager::Instance().GetHttpdSetting("WebPath.DocumentRoot");
  // Text mode: CR LF becomes LF, as the file is meant to be read.
  std::ifstream file(root + "\\" + kLayoutsFile);
  // A missing file gives an empty string, so the layouts child becomes "{}".
  if (!file) return std::string();
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string GetDevTree(const std::string& user) {
  // The tree is one root whose children are the servers node and the layouts read from the file.
  return "{" + MakeTreeRootNode("Console Root") + "[" + "{" + MakeServersNode(user) + "}" + "," +
         "{" + ReadTreeLayouts() + "}" + "]" + "}";
}

}  // namespace httpd
