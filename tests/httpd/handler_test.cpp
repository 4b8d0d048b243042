// The request handler without sockets: access rules, dynamic pages, JSON commands.
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "configuration/log_capture.h"
#include "configuration/configuration_manager.h"
#include "httpd/request_handler.h"
#include "httpd/session.h"

using namespace httpd;

namespace {

// Returns the value of the first header with exactly this name, or an empty text. A test that
// expects "" therefore also passes when the header is absent.
std::string HeaderOf(const CReply& reply, const std::string& name) {
  for (const auto& header : reply.headers)
    if (header.name == name) return header.value;
  return std::string();
}

// Each test gets a fresh handler and a new session for admin, which TearDown destroys. The fixture
// configuration is loaded before the session is made.
class Handler : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadFixtureConfiguration();
    m_Session = session::CreateSession("admin", session::NewSessionId());
  }
  void TearDown() override { session::DestroySession(m_Session); }

  // Builds a request with a Host header that carries a port. It adds the session cookie unless
  // withSession is false, and adds Sec-Fetch-Site only when fetchSite is given. The default
  // ConnectionPtr gives the handler no connection to look up.
  CReply Handle(const std::string& uri, bool withSession = true, const char* fetchSite = nullptr) {
    CRequest request;
    request.uri = uri;
    request.headers.push_back(CHeader{"Host", "mirovane.example:8080"});
    if (withSession) request.headers.push_back(CHeader{"Cookie", "WSID=" + m_Session->GetId()});
    if (fetchSite) request.headers.push_back(CHeader{"Sec-Fetch-Site", fetchSite});
    CReply reply;
    m_Handler.HandleRequest(request, reply, ConnectionPtr());
    return reply;
  }

  CRequestHandler m_Handler;
  session::CSessionPtr m_Session;
};

TEST_F(Handler, StatusesOfPaths) {
  // A case holds a URI, whether the cookie is sent, the expected status and the expected Location.
  // "" stands for no Location header.
  struct {
    const char* uri;
    bool session;
    int status;
    const char* location;
  } const cases[] = {
      {"/index.html", false, 200, ""},
      {"/login.html", false, 200, ""},
      {"/login.html", true, 302, "/alreadylogged.html"},
      {"/login.dyn?u=admin&p=secret", true, 302, "/alreadylogged.html"},
      {"/index.html", true, 200, ""},
      {"/sub/", true, 200, ""},
      {"/sub/", false, 302, "/notauthorized.html"},            // only the root's index is public
      {"/WEBCLIENT.HTML", false, 302, "/notauthorized.html"},  // protected in any case
      {"/Page.DYN", false, 302, "/notauthorized.html"},
      {"/page.lua", true, 501, ""},
      {"/page.LUA", true, 400, ""},
      {"/api-json.dyn", true, 400, ""},
      {"/live-video-frame.dyn", true, 400, ""},
      // Without a connection no session user is known: no camera may be watched.
      {"/live-video-frame.dyn?device=%7Bx-y%7D&stream=1", true, 403, ""},
      {"/a%3Fb", true, 400, ""},  // an encoded '?' stays in the path, and names no file
      {"/webclient.html%3F", false, 400, ""},
      {"/style.css%00.html", true, 400, ""},
      {"/webclient.html::$DATA", true, 400, ""},
      {"/%4g", true, 404, ""},
      {"/%zz", true, 400, ""},
      {"/x%4", true, 400, ""},
      {"", true, 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const CReply reply = Handle(c.uri, c.session);
    EXPECT_EQ(c.status, reply.status);
    EXPECT_EQ(c.location, HeaderOf(reply, "Location"));
  }
}

// The whole password is checked, whatever characters it holds and however they are sent.
TEST_F(Handler, LoginChecksTheWholePassword) {
  // Every case is sent without the session cookie. A valid login redirects to /webclient.html, and
  // a rejected one gives 500. The third case shows the user name decoded, the password compared
  // without case and the first u kept. The encoded NUL gives 400 instead of a failed login.
  struct {
    const char* uri;
    int status;
    const char* location;
  } const cases[] = {
      {"/login.dyn?u=admin&p=secret", 302, "/webclient.html"},
      {"/login.dyn?p=secret&u=admin", 302, "/webclient.html"},
      {"/login.dyn?u=adm%69n&p=SECRET&u=other", 302, "/webclient.html"},
      {"/login.dyn?u=admin&p=secret%21xyz", 500, ""},
      {"/login.dyn?u=admin&p=secret!xyz", 500, ""},
      {"/login.dyn?u=admin&p=secret%23", 500, ""},
      {"/login.dyn?u=admin&p=secret%2Bx", 500, ""},
      {"/login.dyn?u=admin&p=secret+", 500, ""},
      {"/login.dyn?u=admin&p=secre", 500, ""},
      {"/login.dyn?u=admin&p=secret%C3%AB", 500, ""},
      {"/login.dyn?u=admin%26p%3Dsecret", 500, ""},  // one user name, no password
      {"/login.dyn?p=secret%26u%3Dadmin", 500, ""},
      {"/login.dyn?u=admin&p=secret%00x", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const CReply reply = Handle(c.uri, false);
    EXPECT_EQ(c.status, reply.status);
    EXPECT_EQ(c.location, HeaderOf(reply, "Location"));
  }
}

TEST_F(Handler, ForbiddenMarkerIsTraced) {
  // CLogCapture collects the trace lines written while it lives. The fixture's /closed folder
  // yields a forbidden reply and exactly one trace that names the marker.
  CLogCapture log;
  EXPECT_EQ(CReply::forbidden, Handle("/closed/page.css").status);
  ASSERT_EQ(1u, log.Traces().size());
  EXPECT_NE(std::string::npos, log.Traces()[0].find(".forbidden in the "));
}

TEST_F(Handler, LoginThroughAProtectedPageSetsTheCookieForTheHost) {
  // The login rides on a protected page's query. The reply redirects to that page without its
  // query and sets a cookie whose domain is the Host header without its port.
  const CReply reply = Handle("/sub/index.html?u=admin&p=secret", false);
  EXPECT_EQ(302, reply.status);
  EXPECT_EQ("/sub/index.html", HeaderOf(reply, "Location"));
  const std::string cookie = HeaderOf(reply, "Set-Cookie");
  EXPECT_EQ(0u, cookie.find("WSID="));
  EXPECT_NE(std::string::npos, cookie.find("; path=/; domain=mirovane.example"));
}

TEST_F(Handler, LoginRedirectStaysOnThisServer) {
  // A leading "//" or "/\" would let a browser read the Location as another host. The expected
  // Location keeps one slash, so the redirect stays on this server.
  for (const char* uri :
       {"//evil.example/x.html?u=admin&p=secret", "/\\evil.example/x.html?u=admin&p=secret"}) {
    SCOPED_TRACE(uri);
    const CReply reply = Handle(uri, false);
    EXPECT_EQ(302, reply.status);
    EXPECT_EQ("/evil.example/x.html", HeaderOf(reply, "Location"));
  }
}

// Another site's link, form or image acts as a signed-out browser, cookie or not:
// no command, no page, no login and no logout.
TEST_F(Handler, CrossSiteRequestsActWithoutTheSession) {
  // A case holds the URI, the status and the Location the handler would give a request with no
  // session.
  struct {
    const char* uri;
    int status;
    const char* location;
  } const cases[] = {
      {"/api-json.dyn?cmd=setserversettings&user=a&users=b&servers=x:1:2:3:4", 302,
       "/notauthorized.html"},
      {"/webclient.html", 302, "/notauthorized.html"},
      {"/webclient.html?u=admin&p=secret", 302, "/notauthorized.html"},
      {"/login.html", 200, ""},
      {"/login.dyn?u=admin&p=secret", 500, ""},
      {"/logout.dyn", 302, "/notauthorized.html"},
  };
  // Both cross-site and same-site run every case with a valid cookie, and each must act as if no
  // cookie were sent. Session cookies carry SameSite, so the last check shows that no new session
  // cookie was set.
  for (const char* site : {"cross-site", "same-site"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(site) + " " + c.uri);
      const CReply reply = Handle(c.uri, true, site);
      EXPECT_EQ(c.status, reply.status);
      EXPECT_EQ(c.location, HeaderOf(reply, "Location"));
      EXPECT_EQ(std::string::npos, HeaderOf(reply, "Set-Cookie").find("SameSite"));
    }
  }
  EXPECT_TRUE(m_Session->IsAuthenticated());  // the logout did not reach it
  // GetFirstMkServer still returns "a", the fixture label that sorts first. So the cross-site
  // setserversettings left the server list as it was.
  std::string label, connection;
  ASSERT_TRUE(configuration::CConfigurationManager::Instance().GetFirstMkServer(label, connection));
  EXPECT_EQ("a", label);
  // The client's own requests and typed addresses keep the session.
  for (const char* site : {"same-origin", "none"})
    EXPECT_EQ(200, Handle("/webclient.html", true, site).status) << site;
}

TEST_F(Handler, JsonCommands) {
  // A case holds the command, the expected status and the expected content. A null content checks
  // only the status. "GetUserName" failing shows that command names are case-sensitive, and
  // getmkservers leaves the stored password out of its reply.
  struct {
    const char* command;
    int status;
    const char* content;
  } const cases[] = {
      {"getusername", 200, "{\"command\": \"getusername\", \"reply\": \"admin\"}"},
      {"GetUserName", 400, nullptr},
      {"getswversion", 200, "{\"command\": \"getswversion\", \"reply\": \"Mirovane/1.12b\"}"},
      {"getmkservers", 200, "{\"command\": \"getmkservers\", \"reply\": \"a=10.0.0.5:81:admin:\"}"},
      {"mkping", 200,
       "{\"command\": \"mkping\", \"reply\": \"500 HTTPD Status error: No Marvik connection "
       "found.\"}"},
      {"getdevtree", 200, nullptr},
      {"setsessionparams", 200,
       "{\"command\": \"setsessionparams\", \"reply\": \"500 Session Parameters configuration "
       "error: User and password fields can't be empty.\"}"},
      {"setserversettings", 200,
       "{\"command\": \"setserversettings\", \"reply\": \"500 Server Settings configuration "
       "error: Any of Users or Servers fields can't be empty.\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CReply reply = Handle(std::string("/api-json.dyn?cmd=") + c.command);
    EXPECT_EQ(c.status, reply.status);
    if (!c.content) continue;
    EXPECT_EQ(c.content, reply.content);
    // Content-Length must equal the byte count of the content that was actually built.
    EXPECT_EQ(std::to_string(reply.content.size()), HeaderOf(reply, "Content-Length"));
    EXPECT_EQ("text/html; charset=utf-8", HeaderOf(reply, "Content-Type"));
  }
  // The httpdping reply holds the loopback address and the port written to the fixture
  // configuration, so it is checked separately from the table.
  const CReply status = Handle("/api-json.dyn?cmd=httpdping");
  EXPECT_EQ("{\"command\": \"httpdping\", \"reply\": \"200 OK 127.0.0.1:" +
                std::to_string(LoadFixtureConfiguration().port) + "\"}",
            status.content);
}

TEST_F(Handler, JsonTextsAreEscaped) {
  // The user list never carries the stored passwords, and names cannot break out
  // of their strings.
  EXPECT_EQ("{aaData:[['Mixed',''],['admin',''],['digest',''],['o\"brien\\'s','']\n]}",
            Handle("/api-json.dyn?cmd=getauthusers").content);
  // A second session for the quoted user. Its JSON reply escapes the double quote and leaves the
  // single quote as it is, unlike the getauthusers list.
  const auto quoted = session::CreateSession("o\"brien's", session::NewSessionId());
  CRequest request;
  request.uri = "/api-json.dyn?cmd=getusername";
  request.headers.push_back(CHeader{"Cookie", "WSID=" + quoted->GetId()});
  CReply reply;
  m_Handler.HandleRequest(request, reply, ConnectionPtr());
  EXPECT_EQ("{\"command\": \"getusername\", \"reply\": \"o\\\"brien's\"}", reply.content);
  // Destroyed here because TearDown only destroys m_Session.
  session::DestroySession(quoted);
}

TEST_F(Handler, UserNameNeedsAnAuthenticatedSession) {
  CRequest request;
  request.uri = "/api-json.dyn?cmd=getusername";
  // No headers are passed at all, so no cookie names a session and the command is refused as
  // unauthorized.
  CReply reply = m_Handler.ExecuteJsonCommand(request.headers, "getusername", {});
  EXPECT_EQ(CReply::unauthorized, reply.status);
}

TEST_F(Handler, StaticFileReplies) {
  // empty.txt needs no session because txt is not a protected extension. A zero-length file still
  // gets Content-Length 0 and a type taken from its extension.
  const CReply empty = Handle("/empty.txt", false);
  EXPECT_EQ(200, empty.status);
  EXPECT_EQ("0", HeaderOf(empty, "Content-Length"));
  EXPECT_EQ("text/plain", HeaderOf(empty, "Content-Type"));
  // ReplyStaticFile is static, so it can be called without a request, and it answers 404 for a
  // missing file.
  EXPECT_EQ(
      404,
      CRequestHandler::ReplyStaticFile(FixtureDocumentRoot() + "\\missing.css", "text/css").status);
}

}  // namespace
