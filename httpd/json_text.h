#pragma once
#include <string>
#include <vector>

namespace httpd {

// Escapes a text for the inside of a string literal quoted by `quote`: the quote
// and '\' get a backslash, control characters become \n, \t ... or \u00XX. With
// '"' this is standard JSON; with '\'' it suits single-quoted JavaScript strings.
// Every other byte, UTF-8 included, passes unchanged.
std::string EscapeJsonString(const std::string& text, char quote = '"');

// {"command": "<command>", "reply": "<reply>"}, one line, both texts escaped.
std::string MakeJsonReply(const std::string& command, const std::string& reply);

// The web users list, {aaData:[['name',''],...\n]}, in the order given. Only the
// names come in: every second element is '' where a password once stood.
std::string MakeAuthUsersList(const std::vector<std::string>& names);

}  // namespace httpd
