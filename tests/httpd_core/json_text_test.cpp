// JSON texts: escaping, the command wrapper and the web users list.
#include "httpd/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace httpd {
namespace {

TEST(JsonText, Escaping) {
  const struct {
    std::string text;
    const char* escaped;
  } table[] = {
      {"Mirovane/1.12b", "Mirovane/1.12b"},
      {"anna lee_1-2:3.4@x", "anna lee_1-2:3.4@x"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 passes unchanged
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"it's", "it\\u0027s"},
      {"<script>&", "\\u003cscript\\u003e\\u0026"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x01\x1f\0", 3), "\\u0001\\u001f\\u0000"},
      {"a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},
      {"\xe2\x80\xa0\xe2\x80", "\xe2\x80\xa0\xe2\x80"},  // other and cut sequences stay
  };
  for (const auto& t : table) EXPECT_EQ(EscapeJsonString(t.text), t.escaped) << t.text;
}

TEST(JsonText, CommandReplyWrapper) {
  EXPECT_EQ(MakeJsonCommandReply("getswversion", "Mirovane/1.12b"),
            "{\"command\": \"getswversion\", \"reply\": \"Mirovane/1.12b\"}");
  EXPECT_EQ(MakeJsonCommandReply("getusername", "Ann\"a</script>"),
            "{\"command\": \"getusername\", \"reply\": \"Ann\\\"a\\u003c/script\\u003e\"}");
  EXPECT_EQ(MakeJsonCommandReply("x", "100%"), "{\"command\": \"x\", \"reply\": \"100%\"}");
}

TEST(JsonText, AuthUsersList) {
  EXPECT_EQ(MakeAuthUsersText({}), "{aaData:[]}");
  EXPECT_EQ(MakeAuthUsersText({{"bob", "secret"}}), "{aaData:[['bob','']\n]}");
  EXPECT_EQ(MakeAuthUsersText({{"bob", "secret"}, {"Anna", "0cc175b9c0f1b6a831c399e269772661"}}),
            "{aaData:[['Anna',''],['bob','']\n]}");
  EXPECT_EQ(MakeAuthUsersText({{"o'brien\\", "x"}}), "{aaData:[['o\\u0027brien\\\\','']\n]}");
}

}  // namespace
}  // namespace httpd
