#pragma once
#include <map>
#include <string>

namespace httpd {

// Escapes a text for the inside of a JSON string, in a form that is also safe
// inside a single-quoted JavaScript string and inside an HTML page: '"' and '\'
// get a backslash, control characters, '\'', '<', '>', '&' and the line
// separators U+2028 and U+2029 become \uXXXX (or \n, \t ...). Other bytes,
// UTF-8 included, pass unchanged, so plain texts stay as they are.
std::string EscapeJsonString(const std::string& text);

// {"command": "<command>", "reply": "<reply>"}, one line, both texts escaped.
std::string MakeJsonCommandReply(const std::string& command, const std::string& reply);

// The web users list: {aaData:[['name',''],...\n]}. The stored password texts
// (the map's values) never leave the server: every second element is ''.
std::string MakeAuthUsersText(const std::map<std::string, std::string>& users);

}  // namespace httpd
