#include "httpd/url_decoding.h"

#include <algorithm>
#include <locale>
#include <map>
#include <sstream>

namespace httpd {
namespace {

// The two bytes after '%' are read as a base-16 integer by formatted input, so
// leading blanks and a sign are taken and reading stops at the first byte that
// cannot go on ("4g" is 4). False when no number can be read.
bool ReadEscape(char first, char second, char& out) {
  std::istringstream in(std::string{first, second});
  in.imbue(std::locale::classic());
  int value = 0;
  if (!(in >> std::hex >> value)) return false;
  out = static_cast<char>(static_cast<unsigned char>(value & 0xff));
  return true;
}

// '+' becomes a blank and %XX one byte; false at a broken escape.
bool Decode(const std::string& in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      if (i + 2 >= in.size()) return false;
      char byte = 0;
      if (!ReadEscape(in[i + 1], in[i + 2], byte)) return false;
      out.push_back(byte);
      i += 2;
    } else if (in[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(in[i]);
    }
  }
  return true;
}

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool IsKeyStart(char c) { return IsAsciiLetter(c) || c == '_'; }

constexpr bool IsKeyCharacter(char c) {
  return IsKeyStart(c) || (c >= '0' && c <= '9') || c == '\\' || c == '-';
}

bool IsKey(const std::string& text) {
  if (text.empty() || !IsKeyStart(text[0])) return false;
  for (const char c : text)
    if (!IsKeyCharacter(c)) return false;
  return true;
}

}  // namespace

bool DecodeUrl(CRequest& request, std::string& decodedPath) {
  const std::string& uri = request.uri;
  const std::size_t question = uri.find('?');
  std::string path;
  if (!Decode(uri.substr(0, question), path)) return false;
  // A NUL would cut the file name short where the system takes it, behind the
  // extension the access rules looked at ("/a.html%00.css").
  if (path.find('\0') != std::string::npos) return false;
  if (question != std::string::npos && !ParseQueryString(request, uri.substr(question + 1)))
    return false;
  decodedPath = std::move(path);
  return true;
}

bool ParseQueryString(CRequest& request, const std::string& query) {
  if (query.empty()) return false;
  std::map<std::string, std::string> parameters;
  std::size_t first = 0;
  for (;;) {
    const std::size_t end = std::min(query.find('&', first), query.size());
    const std::string pair = query.substr(first, end - first);
    const std::size_t equals = pair.find('=');
    std::string key, value;
    if (!Decode(pair.substr(0, equals), key)) return false;
    if (equals != std::string::npos && !Decode(pair.substr(equals + 1), value)) return false;
    // Values reach C texts (file names, the DVR SDK's strings) that a NUL would cut short.
    if (value.find('\0') != std::string::npos) return false;
    if (IsKey(key)) parameters.emplace(std::move(key), std::move(value));
    if (end == query.size()) break;
    first = end + 1;
  }
  request.parameters = std::move(parameters);
  return true;
}

}  // namespace httpd
