/*
 * Escapes text so that it can sit between JSON or script quotes, and builds the two reply shapes
 * from it: the command wrapper and the users table. Both builders pass each inserted value through
 * EscapeJsonString, so a name or reply text never closes the surrounding quote.
 */
#include "httpd/json_text.h"

#include <boost/format.hpp>

namespace httpd {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned code) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xf]);
}

}  // namespace

std::string EscapeJsonString(const std::string& text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Only the chosen quote and the backslash get a backslash; with '\'' as the quote, a double
    // quote passes unchanged.
    if (ch == quote || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
      continue;
    }
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // Markup characters never reach the reply as they are: a page that shows a
      // reply as HTML can then never read a tag out of a camera or user name.
      case '<':
      case '>':
      case '&':
        AppendUnicodeEscape(out, c);
        break;
      default:
        // Bytes from 0x7f up, such as UTF-8 sequences, are copied unchanged.
        if (c < 0x20) {
          AppendUnicodeEscape(out, c);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

std::string MakeJsonReply(const std::string& command, const std::string& reply) {
  return (boost::format("{\"command\": \"%1%\", \"reply\": \"%2%\"}") % EscapeJsonString(command) %
          EscapeJsonString(reply))
      .str();
}

std::string MakeAuthUsersList(const std::vector<std::string>& names) {
  std::string text = "{aaData:[";
  for (std::size_t row = 0; row < names.size(); ++row) {
    text += "['" + EscapeJsonString(names[row], '\'') + "','']";
    // A comma separates rows and a newline follows the last one; no names give "{aaData:[]}".
    text += (row + 1 < names.size()) ? "," : "\n";
  }
  text += "]}";
  return text;
}

}  // namespace httpd
