// JSON texts: escaping, the command wrapper and the web users list.
#include "httpd/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace httpd {
namespace {

TEST(JsonText, Escaping) {
  const struct {
    std::string text;
    char quote;
    const char* escaped;
  } table[] = {
      {"Mirovane/1.12b", '"', "Mirovane/1.12b"},
      {"anna lee_1-2:3.4@x", '"', "anna lee_1-2:3.4@x"},
      // No markup: a reply shown as HTML never holds a tag or an entity.
      {"<img src=x onerror=alert(1)>&amp;", '"',
       "\\u003cimg src=x onerror=alert(1)\\u003e\\u0026amp;"},
      {"</script>", '\'', "\\u003c/script\\u003e"},
      {"\xc3\xa9t\xc3\xa9\x7f", '"', "\xc3\xa9t\xc3\xa9\x7f"},  // UTF-8 and DEL pass unchanged
      {"a\"b's", '"', "a\\\"b's"},
      {"a\"b's", '\'', "a\"b\\'s"},
      {"a\\b", '"', "a\\\\b"},
      {"a\\b", '\'', "a\\\\b"},
      {"\b\f\n\r\t", '"', "\\b\\f\\n\\r\\t"},
      {std::string("\x01\x1f\0", 3), '\'', "\\u0001\\u001f\\u0000"},
  };
  // Streaming the input after a mismatch names the row that failed.
  for (const auto& t : table) EXPECT_EQ(EscapeJsonString(t.text, t.quote), t.escaped) << t.text;
}

// The reply sits in double quotes, so a '"' in it is escaped and an apostrophe stays as it is. The
// "100%" row shows that '%' is copied literally.
TEST(JsonText, CommandReplyWrapper) {
  EXPECT_EQ(MakeJsonReply("getswversion", "Mirovane/1.12b"),
            "{\"command\": \"getswversion\", \"reply\": \"Mirovane/1.12b\"}");
  EXPECT_EQ(MakeJsonReply("getusername", "Ann\"a's\n"),
            "{\"command\": \"getusername\", \"reply\": \"Ann\\\"a's\\n\"}");
  EXPECT_EQ(MakeJsonReply("x", "100%"), "{\"command\": \"x\", \"reply\": \"100%\"}");
  EXPECT_EQ(MakeJsonReply("getusername", "<svg onload=x>"),
            "{\"command\": \"getusername\", \"reply\": \"\\u003csvg onload=x\\u003e\"}");
}

// The list uses single-quoted strings and an unquoted aaData key. Each user becomes a two-element
// row with an empty second field, and rows are joined by commas. A newline follows the last row,
// but the empty list has none. As in the escaping table, the apostrophe is escaped here and the
// double quote is kept.
TEST(JsonText, AuthUsersList) {
  EXPECT_EQ(MakeAuthUsersList({}), "{aaData:[]}");
  EXPECT_EQ(MakeAuthUsersList({"bob"}), "{aaData:[['bob','']\n]}");
  EXPECT_EQ(MakeAuthUsersList({"Anna", "bob", "carl"}),
            "{aaData:[['Anna',''],['bob',''],['carl','']\n]}");
  EXPECT_EQ(MakeAuthUsersList({"o\"brien's\\"}), "{aaData:[['o\"brien\\'s\\\\','']\n]}");
  EXPECT_EQ(MakeAuthUsersList({"<b>&"}), "{aaData:[['\\u003cb\\u003e\\u0026','']\n]}");
}

}  // namespace
}  // namespace httpd
