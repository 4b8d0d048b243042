/*
 * Parses name=value configuration text line by line. It strips '#' comments and surrounding
 * blanks, applies a [section] prefix to the names that follow, and hands each entry to a store
 * callback. IsStorableEntry checks a candidate entry by feeding the exact line a rewrite would
 * write through the same parser and requiring that it reads back unchanged.
 */
#include "configuration/config_file_syntax.h"

#include <sstream>

namespace configuration {

namespace {

// These characters are stripped from both ends of lines, names and values.
const char kBlanks[] = " \t\r\n";

std::string Trim(const std::string& text) {
  const std::string::size_type first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  const std::string::size_type last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

[[noreturn]] void Fail(unsigned lineNumber, const char* what) {
  throw config_syntax_error("line " + std::to_string(lineNumber) + ": " + what);
}

}  // namespace

void ParseConfigStream(std::istream& in, const std::set<std::string>& allowedNames,
                       const ConfigStoreT& store) {
  // A "*" in the allowed set turns off the name check entirely.
  const bool anyName = allowedNames.count("*") != 0;
  std::string prefix;
  std::string raw;
  unsigned lineNumber = 0;
  while (std::getline(in, raw)) {
    ++lineNumber;
    // A comment runs to the end of the line, inside values too.
    const std::string::size_type hash = raw.find('#');
    if (hash != std::string::npos) raw.erase(hash);
    const std::string line = Trim(raw);
    if (line.empty()) continue;

    // Section text is not trimmed: "[ Auth ]" gives the prefix " Auth .". "[]" fails as an empty
    // section.
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string section = line.substr(1, line.size() - 2);
      if (section.empty()) Fail(lineNumber, "empty section name");
      // "[Auth]" and "[Auth.]" both give the prefix "Auth.", which applies to every later line
      // until the next section.
      prefix = section.back() == '.' ? section : section + '.';
      continue;
    }

    const std::string::size_type equals = line.find('=');
    if (equals == std::string::npos) Fail(lineNumber, "no '=' in line");
    // The line splits at its first '=', so a value may contain '=' and a name cannot. For example,
    // "Users = a=b" under [Auth] stores "Auth.Users" with the value "a=b".
    const std::string name = prefix + Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (name.empty()) Fail(lineNumber, "empty name");
    if (value.empty()) Fail(lineNumber, "empty value");
    if (!anyName && allowedNames.count(name) == 0) Fail(lineNumber, "unknown name");
    store(name, value);
  }
  // Reaching end of input ends the loop normally; only a stream read failure is an error.
  if (in.bad()) throw config_syntax_error("read error");
}

bool IsStorableEntry(const std::string& name, const std::string& value) {
  // Every byte below 0x20, including tab, CR and LF, and DEL makes an entry unstorable.
  for (const std::string* text : {&name, &value}) {
    for (const char c : *text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
  }
  // A name that begins with '[' reads back only while its line does not end in ']'.
  if (!name.empty() && name.front() == '[') return false;
  // Whatever else the syntax makes of the line, the parser itself says.
  std::istringstream line(name + '=' + value + "\r\n");
  int stored = 0;
  bool same = false;
  try {
    ParseConfigStream(line, {"*"}, [&](const std::string& n, const std::string& v) {
      ++stored;
      same = n == name && v == value;
    });
  } catch (const config_syntax_error&) {
    return false;
  }
  // The entry is accepted only if exactly one entry comes back identical. For example, name "a=b"
  // with value "c" reads back as "a" and "b=c", and a value " x" reads back trimmed to "x", so
  // both are refused.
  return stored == 1 && same;
}

}  // namespace configuration
