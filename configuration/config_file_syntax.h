#pragma once
// The syntax of the three configuration files: name=value lines, '#' comments,
// [section] prefixes. No Windows header, so it builds natively too.
#include <functional>
#include <istream>
#include <set>
#include <stdexcept>
#include <string>

namespace configuration {

class config_syntax_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

typedef std::function<void(const std::string& name, const std::string& value)> ConfigStoreT;

// Hands every accepted line to store, in file order. A name outside allowedNames
// is refused unless the set holds "*". Throws config_syntax_error at the first bad
// line; the lines before it have been stored.
void ParseConfigStream(std::istream& in, const std::set<std::string>& allowedNames,
                       const ConfigStoreT& store);

// True when the line name=value, as the rewrites write it, reads back as exactly
// this name and value: no control character (CR and LF would add lines), no '#',
// no '=' and no leading '[' in the name, no empty or blank-edged name or value.
bool IsStorableEntry(const std::string& name, const std::string& value);

}  // namespace configuration
