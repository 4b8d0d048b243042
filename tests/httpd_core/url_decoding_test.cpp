// URL decoding and the query parser, as tables of URIs and their outcomes.
#include "httpd/url_decoding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>

namespace httpd {
namespace {

using Params = std::map<std::string, std::string>;

struct Case {
  std::string uri;
  bool ok;
  std::string path;
  Params parameters;
};

void ExpectDecodes(const Case& c) {
  SCOPED_TRACE(c.uri);
  CRequest request;
  request.uri = c.uri;
  std::string path = "unchanged";
  EXPECT_EQ(DecodeUrl(request, path), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(path, c.path);
  EXPECT_EQ(request.parameters, c.parameters);
}

TEST(DecodeUrl, Path) {
  const Case cases[] = {
      {"/index.html", true, "/index.html", {}},
      {"/a+b%20c", true, "/a b c", {}},
      {"/%2e%2e/x", true, "/../x", {}},
      {"/a%3Fb", true, "/a?b", {}},  // an encoded '?' is part of the path
      {"/%26%3D", true, "/&=", {}},
      {"/%41%4a%6b", true, "/AJk", {}},
      {"/%4g", true, std::string("/\x04"), {}},  // the g is swallowed
      {"/%c8", true, "/\xc8", {}},
      {"/% 9", true, "/\x09", {}},  // formatted input skips the blank
      {"/%-1", true, "/\xff", {}},  // and takes a sign; the low 8 bits count
      {"/%zz", false, "", {}},
      {"/%4", false, "", {}},
      {"/ab%", false, "", {}},
      {"/ab%?a=1", false, "", {}},  // the escape ends at the '?'
      {"/%00.css", false, "", {}},  // a NUL would cut the file name short
      {"http://host/x", true, "http://host/x", {}},  // the handler refuses it, not decoding
      {"", true, "", {}},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

TEST(DecodeUrl, QuerySplitBeforeDecoding) {
  const Case cases[] = {
      {"/x?", false, "", {}},  // an empty query does not parse
      {"/x?a=%zz", false, "", {}},
      {"/x?a=1&b=%4", false, "", {}},
      {"/x?bad key=1&a=%", false, "", {}},  // a skipped pair's escape still counts
      {"/x?a=1%00", false, "", {}},         // a NUL would cut a password short
      {"/x?p=a%26b&u=c%3Dd", true, "/x", {{"p", "a&b"}, {"u", "c=d"}}},
      {"/x?p=a%3Fb&q=c?d", true, "/x", {{"p", "a?b"}, {"q", "c?d"}}},
      {"/x?p=a=b=c", true, "/x", {{"p", "a=b=c"}}},
      {"/x?p=a+b%2Bc", true, "/x", {{"p", "a b+c"}}},
      {"/x?p=100%25", true, "/x", {{"p", "100%"}}},
      {"/x?p=Z%C3%B6%C3%AB&u=Zo\xc3\xab", true, "/x", {{"p", "Z\xc3\xb6\xc3\xab"}, {"u", "Zo\xc3\xab"}}},
      {"/x?p=%80%ff", true, "/x", {{"p", "\x80\xff"}}},
      {"/x?a&b=&c=1", true, "/x", {{"a", ""}, {"b", ""}, {"c", "1"}}},
      {"/x?a=1&a=2", true, "/x", {{"a", "1"}}},
      {"/x?a=1&1a=2&b%20c=3&=4&&b=5&", true, "/x", {{"a", "1"}, {"b", "5"}}},
      {"/x?=1", true, "/x", {}},
      {"/x?&a=1", true, "/x", {{"a", "1"}}},
      {"/x?%75=me&_k-\\9=v", true, "/x", {{"u", "me"}, {"_k-\\9", "v"}}},  // keys decode too
      {"/x?cmd=getdevtree&x=a/b&y=1", true, "/x", {{"cmd", "getdevtree"}, {"x", "a/b"}, {"y", "1"}}},
      {"/x?d={S-1}&res=CIF&stream=1", true, "/x", {{"d", "{S-1}"}, {"res", "CIF"}, {"stream", "1"}}},
      {"/x%3Fy?u=a", true, "/x?y", {{"u", "a"}}},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

// Every printable ASCII character but the letters and digits, raw where the request
// line allows it and encoded as a browser sends it, survives in a value.
TEST(DecodeUrl, EveryPrintableSymbolInAValue) {
  std::string symbols;
  for (char c = ' '; c <= '~'; ++c)
    if (!std::isalnum(static_cast<unsigned char>(c))) symbols += c;
  std::string encoded;
  for (const char c : symbols) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
    encoded += escape;
  }
  ExpectDecodes({"/x?p=" + encoded + "&u=z", true, "/x", {{"p", symbols}, {"u", "z"}}});

  // Raw, each one stands in a value between two letters, as in "p=a!b".
  for (const char c : symbols) {
    if (c == ' ' || c == '&' || c == '%' || c == '+') continue;  // these mean more
    ExpectDecodes({std::string("/x?p=a") + c + "b&u=z", true, "/x",
                   {{"p", std::string("a") + c + "b"}, {"u", "z"}}});
  }
}

TEST(ParseQueryString, ReplacesParametersOnlyOnSuccess) {
  CRequest request;
  request.parameters = {{"old", "1"}};
  EXPECT_FALSE(ParseQueryString(request, "a=1&b=%g"));
  EXPECT_FALSE(ParseQueryString(request, ""));
  EXPECT_EQ(request.parameters, (Params{{"old", "1"}}));
  EXPECT_TRUE(ParseQueryString(request, "&a=1"));
  EXPECT_EQ(request.parameters, (Params{{"a", "1"}}));
  EXPECT_TRUE(ParseQueryString(request, "1=1"));
  EXPECT_EQ(request.parameters, Params{});
}

}  // namespace
}  // namespace httpd
