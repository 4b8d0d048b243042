#include "httpd/url_decoding.h"

#include <locale>
#include <sstream>

#include "httpd/query_string_grammar.h"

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

}  // namespace

bool DecodeUrl(CRequest& request, std::string& decodedPath) {
  const std::string& in = request.uri;
  std::string decoded;
  decoded.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      if (i + 2 >= in.size()) return false;
      char byte = 0;
      if (!ReadEscape(in[i + 1], in[i + 2], byte)) return false;
      decoded.push_back(byte);
      i += 2;
    } else if (in[i] == '+') {
      decoded.push_back(' ');
    } else {
      decoded.push_back(in[i]);
    }
  }

  const std::size_t question = decoded.find('?');
  decodedPath = decoded.substr(0, question);
  // A NUL would cut the file name short where the system takes it, behind the
  // extension the access rules looked at ("/a.html%00.css").
  if (decodedPath.find('\0') != std::string::npos) return false;
  if (question == std::string::npos) return true;
  return ParseQueryString(request, decoded.substr(question + 1));
}

bool ParseQueryString(CRequest& request, const std::string& query) {
  using Iterator = std::string::const_iterator;
  const CQueryStringGrammar<Iterator> grammar;
  std::vector<std::pair<std::string, std::string>> pairs;
  Iterator first = query.begin();
  if (!boost::spirit::qi::parse(first, query.end(), grammar, pairs)) return false;
  request.parameters.clear();
  for (auto& pair : pairs)
    request.parameters.emplace(std::move(pair.first), std::move(pair.second));
  return true;
}

}  // namespace httpd
