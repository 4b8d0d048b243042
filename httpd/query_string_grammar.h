#pragma once
#include <string>
#include <utility>
#include <vector>

#include <boost/fusion/include/std_pair.hpp>
#include <boost/spirit/include/qi.hpp>

namespace httpd {

// key[=value] pairs joined by '&', matched from the first character of a decoded
// query. Matching stops silently at the first character no rule accepts; a '&'
// without a key after it is left alone. Only ASCII letters count as letters.
template <typename Iterator>
class CQueryStringGrammar
    : public boost::spirit::qi::grammar<Iterator,
                                        std::vector<std::pair<std::string, std::string>>()> {
 public:
  CQueryStringGrammar() : CQueryStringGrammar::base_type(m_query) {
    namespace qi = boost::spirit::qi;
    m_query = m_pair % '&';
    m_pair = m_key >> -('=' >> m_value);
    m_key = qi::char_("a-zA-Z_") >> *qi::char_("a-zA-Z0-9_\\-");
    m_value = *qi::char_("a-zA-Z0-9_\"{}().%@:;\\, -");
  }

 private:
  boost::spirit::qi::rule<Iterator, std::vector<std::pair<std::string, std::string>>()> m_query;
  boost::spirit::qi::rule<Iterator, std::pair<std::string, std::string>()> m_pair;
  boost::spirit::qi::rule<Iterator, std::string()> m_key;
  boost::spirit::qi::rule<Iterator, std::string()> m_value;
};

}  // namespace httpd
