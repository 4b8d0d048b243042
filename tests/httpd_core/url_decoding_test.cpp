// URL decoding and the query grammar, as tables of URIs and their outcomes.
#include "httpd/url_decoding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace httpd {
namespace {

using Params = std::map<std::string, std::string>;

TEST(DecodeUrl, Table) {
  struct Case {
    std::string uri;
    bool ok;
    std::string path;
    Params parameters;
  };
  const Case cases[] = {
      {"/index.html", true, "/index.html", {}},
      {"/a+b%20c", true, "/a b c", {}},
      {"/%2e%2e/x", true, "/../x", {}},
      {"/a%3Fb", true, "/a", {{"b", ""}}},
      {"/%41%4a%6b", true, "/AJk", {}},
      {"/%4g", true, std::string("/\x04"), {}},  // the g is swallowed
      {"/%c8", true, "/\xc8", {}},
      {"/% 9", true, "/\x09", {}},  // formatted input skips the blank
      {"/%-1", true, "/\xff", {}},  // and takes a sign; the low 8 bits count
      {"/%zz", false, "", {}},
      {"/%4", false, "", {}},
      {"/ab%", false, "", {}},
      {"/x?", false, "", {}},  // an empty query does not parse
      {"/x?=1", false, "", {}},
      {"/x?1a=b", false, "", {}},
      {"/%00.css", false, "", {}},  // a NUL would cut the file name short
      {"/x?cmd=getdevtree&x=a/b&y=1", true, "/x", {{"cmd", "getdevtree"}, {"x", "a"}}},
      {"/x?a=1&a=2", true, "/x", {{"a", "1"}}},
      {"/x?a&b=", true, "/x", {{"a", ""}, {"b", ""}}},
      {"/x?a=1&", true, "/x", {{"a", "1"}}},
      {"/x?a=1&&b=2", true, "/x", {{"a", "1"}}},
      {"/x?u=Anna+Lee&p=p%26q", true, "/x", {{"u", "Anna Lee"}, {"p", "p"}, {"q", ""}}},
      {"/x?_k-\\9=\"{}().%25@:;\\,+-", true, "/x", {{"_k-\\9", "\"{}().%@:;\\, -"}}},
      {"/x?d={S-1}&res=CIF&stream=1",
       true,
       "/x",
       {{"d", "{S-1}"}, {"res", "CIF"}, {"stream", "1"}}},
      {"/x?k=a%c8b", true, "/x", {{"k", "a"}}},  // bytes above 127 end the value
      {"/x?k=v?w", true, "/x", {{"k", "v"}}},
      {"http://host/x", true, "http://host/x", {}},  // the handler refuses it, not decoding
      {"", true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    CRequest request;
    request.uri = c.uri;
    std::string path = "unchanged";
    EXPECT_EQ(DecodeUrl(request, path), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(request.parameters, c.parameters);
  }
}

TEST(ParseQueryString, ReplacesParametersOnlyOnSuccess) {
  CRequest request;
  request.parameters = {{"old", "1"}};
  EXPECT_FALSE(ParseQueryString(request, "&a=1"));
  EXPECT_EQ(request.parameters, (Params{{"old", "1"}}));
  EXPECT_TRUE(ParseQueryString(request, "a=1"));
  EXPECT_EQ(request.parameters, (Params{{"a", "1"}}));
}

}  // namespace
}  // namespace httpd
