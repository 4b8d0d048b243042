/*
 * Tests credential checks, session ids and the session set. They cover CSessionSet's size bound
 * and least-recently-used order, sessions still held after Destroy, and LoginFromQuery with and
 * without a cookie's session. RequestWith builds a /login.dyn request whose parameters are already
 * parsed, so these tests skip URI decoding. Tests that use the global login functions load the
 * fixture users first.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "config_fixture.h"
#include "httpd/request.h"
#include "httpd/session.h"

using namespace httpd;
using namespace httpd::session;

namespace {

CRequest RequestWith(const std::string& cookieId, std::map<std::string, std::string> parameters) {
  CRequest request;
  request.uri = "/login.dyn";
  // An empty cookieId sends no Cookie header at all.
  if (!cookieId.empty()) request.headers.push_back(CHeader{"Cookie", "WSID=" + cookieId});
  request.parameters = std::move(parameters);
  return request;
}

}  // namespace

TEST(Credentials, PlainAndDigestPasswordsWithoutPassTheHash) {
  // digest stores the MD5 of "pw" in upper case. Only "pw" logs in; sending the stored digest
  // text, in either case, fails. Mixed passes with "password" because plain-text passwords compare
  // without case.
  LoadFixtureConfiguration();
  struct {
    const char* user;
    const char* password;
    bool expected;
  } const cases[] = {
      {"admin", "secret", true},
      {"admin", "SeCrEt", true},  // plain text compares without case
      {"admin", "", false},
      {"admin", "wrong", false},
      {"ADMIN", "secret", false},  // the user name is exact
      {"nobody", "secret", false},
      {"digest", "pw", true},
      {"digest", "8FE4C11451281C094A6578E6DDBF5EED", false},  // the stored digest itself
      {"digest", "8fe4c11451281c094a6578e6ddbf5eed", false},
      {"Mixed", "password", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password);
    EXPECT_EQ(c.expected, CheckCredentials(c.user, c.password));
  }
}

TEST(Sessions, IdsAreGuidTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewSessionId();
    ASSERT_EQ(36u, id.size());
    for (std::size_t at = 0; at < id.size(); ++at) {
      // Positions 8, 13, 18 and 23 are the dashes of the 8-4-4-4-12 layout. Every other character
      // must be an upper-case hex digit.
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ('-', id[at]);
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[at])) && !std::islower(id[at]))
            << id;
      }
    }
    seen.insert(id);
  }
  // 100 ids giving 100 set entries shows that no id repeated in this run.
  EXPECT_EQ(100u, seen.size());
}

TEST(Sessions, BoundDropsTheLeastRecentlyUsed) {
  // With a bound of 3, Find("1") makes the first session the most recent. Creating "4" then drops
  // "2", the least recently used, instead of "1".
  CSessionSet set(3);
  const auto first = set.Create("u", "1");
  const auto second = set.Create("u", "2");
  set.Create("u", "3");
  EXPECT_EQ(first, set.Find("1"));  // now the most recent
  set.Create("u", "4");
  EXPECT_EQ(3u, set.Size());
  EXPECT_FALSE(set.Find("2"));
  EXPECT_FALSE(second->IsAuthenticated());  // behaves like a logged-out session
  EXPECT_EQ(first, set.Find("1"));
  EXPECT_TRUE(first->IsAuthenticated());
}

TEST(Sessions, DestroyedSessionStaysValidForItsHolder) {
  CSessionSet set;
  const auto held = set.Create("alice", "id-1");
  // Destroy removes the session from the set and logs it out, but the caller's pointer can still
  // read the user name.
  set.Destroy(held);
  EXPECT_FALSE(set.Find("id-1"));
  EXPECT_FALSE(held->IsAuthenticated());
  EXPECT_EQ("alice", held->GetUser());
  set.Destroy(held);  // twice is harmless
  EXPECT_EQ(0u, set.Size());
}

TEST(Sessions, LoginFromQuery) {
  LoadFixtureConfiguration();
  const auto first = LoginFromQuery(RequestWith("", {{"u", "admin"}, {"p", "secret"}}));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->IsAuthenticated());
  EXPECT_EQ("admin", first->GetUser());
  EXPECT_EQ(first, FindSession(first->GetId()));

  // Missing or wrong credentials hand back the cookie's session as it was.
  EXPECT_EQ(first, LoginFromQuery(RequestWith(first->GetId(), {{"u", "admin"}})));
  EXPECT_EQ(first, LoginFromQuery(RequestWith(first->GetId(), {{"u", "admin"}, {"p", "bad"}})));
  // Without a cookie, bad credentials give a null session instead of a new one.
  EXPECT_FALSE(LoginFromQuery(RequestWith("", {{"u", "admin"}, {"p", "bad"}})));

  // A second login of the same user is a second session; logging out one keeps the other.
  const auto second =
      LoginFromQuery(RequestWith(first->GetId(), {{"u", "admin"}, {"p", "secret"}}));
  ASSERT_TRUE(second);
  // The new login gets a new id even though the request carried first's cookie.
  EXPECT_NE(first->GetId(), second->GetId());
  DestroySession(first);
  EXPECT_FALSE(FindSession(first->GetId()));
  EXPECT_EQ(second, FindSession(second->GetId()));
  DestroySession(second);
}
