/*
 * Checks how ParseConfigStream turns text into name/value pairs. It reads line by line and hands
 * each entry to a callback, so entries before a bad line are already delivered when
 * config_syntax_error is thrown. A section line "[S]" prefixes later names with "S." until the
 * next section. A '#' starts a comment anywhere, blanks at the edges are trimmed, and only the
 * first '=' splits a line. An allowed-name set limits which names pass, and "*" admits any.
 * IsStorableEntry must accept exactly the pairs that read back unchanged.
 */
#include "configuration/config_file_syntax.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

using configuration::config_syntax_error;
using configuration::ParseConfigStream;
typedef std::map<std::string, std::string> MapT;

// Parses text into a map as the manager does; *failed tells whether it stopped.
MapT Parse(const std::string& text, bool* failed, const std::set<std::string>& allowed = {"*"}) {
  // Filled through the callback, so after a throw it still holds every entry before the failing
  // line.
  MapT map;
  std::istringstream in(text);
  *failed = false;
  try {
    ParseConfigStream(in, allowed, [&map](const std::string& name, const std::string& value) {
      map[name] = value;
    });
  } catch (const config_syntax_error&) {
    *failed = true;
  }
  return map;
}

struct SyntaxCase {
  const char* What;
  std::string Text;
  bool Fails;
  // Compared also for failing cases, which pins down which earlier entries survive a failure.
  MapT Stored;  // what the map holds afterwards, also after a failure
};

// A byte-order mark is not stripped: it becomes part of the first name. It also makes a first line
// that is a section, a comment or empty fail. A value that is only a comment is empty and fails.
// "[WebServer.]" gives "WebServer.HttpPort" without a doubled dot.
const SyntaxCase kCases[] = {
    {"section prefix", "[WebServer]\nHttpPort = 80\n", false, {{"WebServer.HttpPort", "80"}}},
    {"full name without section", "WebServer.HttpPort = 80", false, {{"WebServer.HttpPort", "80"}}},
    {"section ending in a dot", "[WebServer.]\nHttpPort=80", false, {{"WebServer.HttpPort", "80"}}},
    {"blanks inside brackets stay",
     "[ WebServer ]\nHttpPort = 80",
     false,
     {{" WebServer .HttpPort", "80"}}},
    {"prefix holds until next section",
     "top=0\n[A]\nx=1\ny=2\n[B]\nx=3",
     false,
     {{"top", "0"}, {"A.x", "1"}, {"A.y", "2"}, {"B.x", "3"}}},
    {"comment after value", "x = abc # note", false, {{"x", "abc"}}},
    {"comment lines and blank lines", "# head\n\n   \n\t# indented\nx=1\n", false, {{"x", "1"}}},
    {"comment right after the value", "x = a#b", false, {{"x", "a"}}},
    {"comment after a section", "[S] # note\nx=1", false, {{"S.x", "1"}}},
    {"later '=' belong to the value", "Name = a=b", false, {{"Name", "a=b"}}},
    {"blanks inside a value stay", "x =  a  b\t c \t", false, {{"x", "a  b\t c"}}},
    {"tabs around name and value", "\tx\t=\t1\t", false, {{"x", "1"}}},
    {"carriage returns dropped", "x = 1\r\ny=2\r\n", false, {{"x", "1"}, {"y", "2"}}},
    {"names are case-sensitive", "X=1\nx=2", false, {{"X", "1"}, {"x", "2"}}},
    {"duplicate name keeps the last", "x=1\nx=2", false, {{"x", "2"}}},
    {"no line end at the end", "x=1", false, {{"x", "1"}}},
    {"empty file", "", false, {}},
    {"host with colons", "main = 10.0.0.5:81:admin:pw", false, {{"main", "10.0.0.5:81:admin:pw"}}},
    {"byte-order mark joins the first name", "\xEF\xBB\xBFx=1", false, {{"\xEF\xBB\xBFx", "1"}}},
    {"empty value", "a=1\nx =", true, {{"a", "1"}}},
    {"value that is only a comment", "x = # none", true, {}},
    {"missing '='", "a=1\njust text\nc=3", true, {{"a", "1"}}},
    {"empty name", "= v", true, {}},
    {"empty section", "a=1\n[]\nx=1", true, {{"a", "1"}}},
    {"byte-order mark before a section", "\xEF\xBB\xBF[S]\nx=1", true, {}},
    {"byte-order mark before a comment", "\xEF\xBB\xBF# c\nx=1", true, {}},
    {"byte-order mark on an empty line", "\xEF\xBB\xBF\nx=1", true, {}},
    {"lone opening bracket", "[", true, {}},
};

TEST(ConfigFileSyntax, CasesTable) {
  for (const SyntaxCase& c : kCases) {
    SCOPED_TRACE(c.What);
    bool failed = false;
    const MapT stored = Parse(c.Text, &failed);
    EXPECT_EQ(c.Fails, failed);
    EXPECT_EQ(c.Stored, stored);
  }
}

// With {"a"}, "b" is refused after "a" was stored. Adding "*" lets every name through.
TEST(ConfigFileSyntax, NamesOutsideTheAllowedSetAreRefused) {
  bool failed = false;
  EXPECT_EQ((MapT{{"a", "1"}}), Parse("a=1\nb=2", &failed, {"a"}));
  EXPECT_TRUE(failed);
  EXPECT_EQ((MapT{{"a", "1"}, {"b", "2"}}), Parse("a=1\nb=2", &failed, {"a", "*"}));
  EXPECT_FALSE(failed);
}

// Every entry the rewrites accept reads back as written; every other one is refused.
TEST(ConfigFileSyntax, StorableEntriesReadBackAsWritten) {
  // Each refused pair would read back differently: '#' starts a comment, '=' in a name moves the
  // split, line breaks split the entry, tabs or blanks at the ends are trimmed, and "[...]" as a
  // whole line is a section.
  const struct {
    std::string name;
    std::string value;
    bool storable;
  } table[] = {
      {"main", "10.0.0.5:81:admin:secret", true},
      {"Web.bob", "5f4dcc3b5aa765d61d8327deb882cf99", true},
      {"a b", "x = y == z", true},  // inner blanks, later '=' belong to the value
      {"anna]", "[v]", true},
      {"\xc3\xa9t\xc3\xa9", "caf\xc3\xa9", true},
      {"", "x", false},  // an empty label
      {"main", "", false},
      {"a=b", "c", false},
      {"[main", "x", false},
      {"[main", "x]", false},  // would be a section line
      {"main", "pass#word", false},
      {"ma#in", "x", false},
      {"main", "x\r\ny=z", false},
      {"main", "x\ny", false},
      {"main", "x\r", false},
      {"ma\nin", "x", false},
      {"main", std::string("x\0y", 3), false},
      {"main", "x\ty", false},
      {" main", "x", false},  // blanks at either end are trimmed away
      {"main ", "x", false},
      {"main", " x", false},
      {"main", "x\t", false},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.name + "=" + t.value);
    EXPECT_EQ(t.storable, configuration::IsStorableEntry(t.name, t.value));
    if (!t.storable) continue;
    bool failed = false;
    // Written the way the rewrites write, name=value then CR LF, and read back to exactly one
    // unchanged entry.
    const MapT read = Parse(t.name + "=" + t.value + "\r\n", &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ((MapT{{t.name, t.value}}), read);
  }
}

}  // namespace
