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

std::string EscapeJsonString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\'': case '<': case '>': case '&': AppendUnicodeEscape(out, c); break;
      default:
        if (c < 0x20) {
          AppendUnicodeEscape(out, c);
        } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
          // U+2028 and U+2029 end a line inside older JavaScript string literals.
          AppendUnicodeEscape(out, 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u);
          i += 2;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

std::string MakeJsonCommandReply(const std::string& command, const std::string& reply) {
  return (boost::format("{\"command\": \"%1%\", \"reply\": \"%2%\"}") % EscapeJsonString(command) %
          EscapeJsonString(reply))
      .str();
}

std::string MakeAuthUsersText(const std::map<std::string, std::string>& users) {
  std::string text = "{aaData:[";
  std::size_t row = 0;
  for (const auto& user : users) {
    text += "['" + EscapeJsonString(user.first) + "','']";
    text += (++row < users.size()) ? "," : "\n";
  }
  text += "]}";
  return text;
}

}  // namespace httpd
