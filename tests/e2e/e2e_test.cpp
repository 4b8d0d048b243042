// The servers started by the test host under Wine, spoken to over 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "e2e_fixture.h"
#include "host_process.h"
#include "http_client.h"

namespace {

// One user and one server, in the line forms the configuration files use; LogIn sends this user's
// password.
const char kUsers[] = "admin=secret\n";
const char kServers[] = "srv=127.0.0.1:1:admin:pw\n";

class RunningServer : public ::testing::Test {
 protected:
  // One host serves every test in the suite, and tests start only after it logs that the servers
  // group is starting.
  static void SetUpTestSuite() {
    s_Files = WriteConfigFiles(kUsers, kServers);
    s_Host = std::make_unique<CHostProcess>(s_Files.httpdConfig);
    ASSERT_TRUE(s_Host->WaitForLine("Starting Servers Group"));
  }
  static void TearDownTestSuite() {
    // The host must exit with code 0 when asked to stop.
    EXPECT_EQ(0, s_Host->Stop());
    s_Host.reset();
  }

  static std::string LogIn() {
    CHttpClient client(s_Files.port);
    const CHttpReply reply = client.Get("/login.dyn?u=admin&p=secret");
    EXPECT_EQ(302, reply.status);
    // Returns the session id from Set-Cookie, which later requests send back as a WSID cookie.
    return CookieValue(reply.Header("Set-Cookie"));
  }

  static CConfigFiles s_Files;
  static std::unique_ptr<CHostProcess> s_Host;
};

CConfigFiles RunningServer::s_Files;
std::unique_ptr<CHostProcess> RunningServer::s_Host;

// Each body must equal its fixture file byte for byte. "/" gives index.html, and an upper-case
// extension still maps to text/plain.
TEST_F(RunningServer, ServesStaticFilesWithTheirTypes) {
  struct {
    const char* target;
    const char* file;
    const char* type;
  } const cases[] = {
      {"/style.css", "style.css", "text/css"},
      {"/logo.png", "logo.png", "image/png"},
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/empty.txt", "empty.txt", "text/plain"},
      {"/NOTES.TXT", "NOTES.TXT", "text/plain"},
      {"/open/page.css", "open\\page.css", "text/css"},  // a folder named ".forbidden" is no marker
  };
  CHttpClient client(s_Files.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const CHttpReply reply = client.Get(c.target);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ("HTTP/1.1 200 OK", reply.statusLine);
    EXPECT_EQ(c.type, reply.Header("Content-Type"));
    EXPECT_EQ(ReadFixtureFile(c.file), reply.body);
  }
  // The server logs each request with its status, so the first case's line must appear.
  EXPECT_TRUE(s_Host->WaitForLine("Incoming request: 127.0.0.1: /style.css with the status: 200"));
}

// Forbidden folders give 403 and unknown files 404. Dot segments, encoded dots, a bare "?", drive
// paths and absolute-form targets give 400. Protected pages without a session redirect, and an
// empty location means no Location header is expected.
TEST_F(RunningServer, RefusesWhatTheAccessRulesClose) {
  struct {
    const char* target;
    int status;
    const char* location;
  } const cases[] = {
      {"/noindex/", 403, ""},
      {"/closed/page.css", 403, ""},
      {"/noext", 404, ""},
      {"/missing.css", 404, ""},
      {"/a/../style.css", 400, ""},
      {"/%2e%2e/style.css", 400, ""},
      {"/style.css?", 400, ""},
      {"/C:/windows/win.ini", 400, ""},
      {"http://host/style.css", 400, ""},
      {"/webclient.html", 302, "/notauthorized.html"},
      {"/sub/ping.dyn", 302, "/notauthorized.html"},
      {"/api-json.dyn?cmd=getswversion", 302, "/notauthorized.html"},
  };
  CHttpClient client(s_Files.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const CHttpReply reply = client.Get(c.target);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(c.status, reply.status);
    EXPECT_EQ(c.location, reply.Header("Location"));
  }
}

TEST_F(RunningServer, LoginCookieOpensProtectedPagesUntilLogout) {
  CHttpClient client(s_Files.port);
  const CHttpReply bad = client.Get("/login.dyn?u=admin&p=wrong");
  // A wrong password gets 500 and sets no cookie.
  EXPECT_EQ(500, bad.status);
  EXPECT_EQ("", bad.Header("Set-Cookie"));

  const CHttpReply good = client.Get("/login.dyn?u=admin&p=secret");
  EXPECT_EQ(302, good.status);
  EXPECT_EQ("/webclient.html", good.Header("Location"));
  const std::string id = CookieValue(good.Header("Set-Cookie"));
  // Session ids are 36 characters long.
  ASSERT_EQ(36u, id.size());
  EXPECT_NE(std::string::npos, good.Header("Set-Cookie").find("; SameSite=Strict; HttpOnly"));
  // The cookie is passed as extra header text ending in CRLF.
  const std::string cookie = "Cookie: WSID=" + id + "\r\n";

  const CHttpReply page = client.Get("/webclient.html", cookie);
  EXPECT_EQ(200, page.status);
  EXPECT_EQ(ReadFixtureFile("webclient.html"), page.body);
  EXPECT_EQ("{\"command\": \"getusername\", \"reply\": \"admin\"}",
            client.Get("/api-json.dyn?cmd=getusername", cookie).body);
  // A signed-in visit to the login page is redirected elsewhere.
  EXPECT_EQ("/alreadylogged.html", client.Get("/login.html", cookie).Header("Location"));

  const CHttpReply logout = client.Get("/logout.dyn", cookie);
  EXPECT_EQ(302, logout.status);
  EXPECT_EQ("/logout.html", logout.Header("Location"));
  // Logout expires the cookie with a date in the past, and the old id is then refused even though
  // the client still sends it.
  EXPECT_NE(std::string::npos,
            logout.Header("Set-Cookie").find("expires=Mon, 01-Jan-2007 00:00:01 GMT"));
  EXPECT_EQ("/notauthorized.html", client.Get("/webclient.html", cookie).Header("Location"));
}

// A link or form on another site, followed by the victim's signed-in browser: the
// browser sends the cookie and "Sec-Fetch-Site: cross-site", and the server answers
// as to a signed-out browser.
TEST_F(RunningServer, CrossSiteCommandWithTheVictimsCookieChangesNothing) {
  // The servers file is first checked against kServers, so the later comparison shows that nothing
  // was written.
  const std::string victim = "Cookie: WSID=" + LogIn() + "\r\n";
  const std::string servers = s_Files.folder + "servers.config";
  std::ifstream before(servers, std::ios::binary);
  const std::string original{std::istreambuf_iterator<char>(before), {}};
  ASSERT_EQ(kServers, original);

  const std::string attack =
      "/api-json.dyn?cmd=setserversettings&user=admin&users=admin&servers=evil:10.6.6.6:80:x:y";
  CHttpClient client(s_Files.port);
  // The cross-site request carries a valid session, yet it must get the same status line, headers
  // and body as the request with no cookie at all.
  const CHttpReply crossSite = client.Get(attack, victim + "Sec-Fetch-Site: cross-site\r\n");
  const CHttpReply signedOut = client.Get(attack);
  EXPECT_EQ(302, crossSite.status);
  EXPECT_EQ("/notauthorized.html", crossSite.Header("Location"));
  EXPECT_EQ(signedOut.statusLine, crossSite.statusLine);
  EXPECT_EQ(signedOut.headers, crossSite.headers);
  EXPECT_EQ(signedOut.body, crossSite.body);

  std::ifstream after(servers, std::ios::binary);
  EXPECT_EQ(original, std::string(std::istreambuf_iterator<char>(after), {}));
  // No "-old" copy exists either, so no save of the servers file was begun.
  EXPECT_FALSE(std::ifstream(servers + "-old").is_open());
  // The same browser's own pages still act with the session.
  EXPECT_EQ(
      "{\"command\": \"getusername\", \"reply\": \"admin\"}",
      client.Get("/api-json.dyn?cmd=getusername", victim + "Sec-Fetch-Site: same-origin\r\n").body);
}

TEST_F(RunningServer, QueryCredentialsRedirectBackToThePageWithACookie) {
  CHttpClient client(s_Files.port);
  // Credentials in the query log in, then redirect to the same page without the query and with a
  // new session cookie.
  const CHttpReply reply = client.Get("/webclient.html?u=admin&p=secret");
  EXPECT_EQ(302, reply.status);
  EXPECT_EQ("/webclient.html", reply.Header("Location"));
  EXPECT_EQ(36u, CookieValue(reply.Header("Set-Cookie")).size());
}

TEST_F(RunningServer, DynamicPages) {
  const std::string cookie = "Cookie: WSID=" + LogIn() + "\r\n";
  CHttpClient client(s_Files.port);
  // ping.dyn answers without a session, and its reply carries the error for a missing Marvik
  // connection.
  const CHttpReply ping = client.Get("/ping.dyn");
  EXPECT_EQ(200, ping.status);
  EXPECT_EQ(
      "{\"command\": \"mkping\", \"reply\": \"500 HTTPD Status error: No Marvik connection "
      "found.\"}",
      ping.body);
  const std::string version = "{\"command\": \"getswversion\", \"reply\": \"Mirovane/1.12b\"}";
  const CHttpReply swversion = client.Get("/api-json.dyn?cmd=getswversion", cookie);
  EXPECT_EQ(version, swversion.body);
  // Content-Length must match the body's byte count.
  EXPECT_EQ(std::to_string(version.size()), swversion.Header("Content-Length"));
  // A well-formed request for an unknown device gets 503, missing parameters get 400, a .lua page
  // gets 501, and an unknown .dyn page gets 400.
  EXPECT_EQ(503, client.Get("/live-video-frame.dyn?device=x&res=CIF", cookie).status);
  EXPECT_EQ(400, client.Get("/live-video-frame.dyn", cookie).status);
  EXPECT_EQ(501, client.Get("/page.lua", cookie).status);
  EXPECT_EQ(400, client.Get("/nosuchpage.dyn", cookie).status);
}

TEST_F(RunningServer, RequestSplitIntoSingleBytesIsAnsweredOnce) {
  CHttpClient client(s_Files.port);
  const std::string request = "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // One byte per send with a 1 ms pause, so the server receives the request in many partial reads.
  for (const char byte : request) {
    client.Send(std::string(1, byte));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ReadFixtureFile("style.css"), client.ReadReply().body);
  // A second reply to the first request would arrive here instead of app.js.
  EXPECT_EQ(ReadFixtureFile("app.js"), client.Get("/app.js").body);
}

TEST_F(RunningServer, BadRequestIsAnsweredAndTheConnectionServesTheNext) {
  CHttpClient client(s_Files.port);
  // "Host:" with no space after the colon is refused with 400, yet the same connection must still
  // serve the next request.
  client.Send("GET /style.css HTTP/1.1\r\nHost:127.0.0.1\r\n\r\n");
  const CHttpReply bad = client.ReadReply();
  EXPECT_EQ("HTTP/1.1 400 Bad Request", bad.statusLine);
  EXPECT_EQ(200, client.Get("/style.css").status);
}

TEST_F(RunningServer, PipelinedRequestsAreAnsweredInOrder) {
  CHttpClient client(s_Files.port);
  // Two requests go out in one send, and the replies must come back in request order.
  client.Send("GET /style.css HTTP/1.1\r\n\r\nGET /app.js HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadFixtureFile("style.css"), client.ReadReply().body);
  EXPECT_EQ(ReadFixtureFile("app.js"), client.ReadReply().body);
}

TEST_F(RunningServer, OversizedRequestGets400AndTheConnectionCloses) {
  CHttpClient client(s_Files.port);
  // An oversized header field of 20000 bytes gets 400, then the server closes this connection; a
  // fresh connection is still served.
  client.Send("GET /style.css HTTP/1.1\r\nX-Fill: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(400, client.ReadReply().status);
  EXPECT_TRUE(client.IsClosedByPeer());
  EXPECT_EQ(200, CHttpClient(s_Files.port).Get("/style.css").status);
}

TEST(ServerStartUp, StopsCleanlyWithConnectionsStillOpen) {
  // Uses its own host, not the suite's shared one. The three clients stay open through Stop: one
  // idle, one holding half a request, one already served.
  const CConfigFiles files = WriteConfigFiles(kUsers, kServers);
  CHostProcess host(files.httpdConfig);
  ASSERT_TRUE(host.WaitForLine("Starting Servers Group"));
  CHttpClient idle(files.port);
  CHttpClient halfSent(files.port);
  halfSent.Send("GET /style.css HTTP/1.1\r\nHo");
  CHttpClient served(files.port);
  EXPECT_EQ(200, served.Get("/style.css").status);

  EXPECT_EQ(0, host.Stop());
  EXPECT_TRUE(host.WaitForLine("EVENT: Servers Group Thread was interrupted."));
  EXPECT_TRUE(host.WaitForLine("HOST: stopped"));
  // After stop nothing listens on the port, so opening a connection throws.
  EXPECT_THROW(CHttpClient{files.port}, boost::system::system_error);
}

TEST(ServerStartUp, BrokenConfigurationIsReportedAndServesNothing) {
  // Each case breaks one configuration file. The host still starts and logs the event, but it
  // never listens and never logs the servers group starting.
  struct {
    const char* name;
    const char* users;
    const char* servers;
    const char* event;
  } const cases[] = {
      {"missing users file", nullptr, kServers,
       "EVENT: Error: Failed to open Users configuration file."},
      {"empty DVR servers file", kUsers, "", "EVENT: No Marvik configurations found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CConfigFiles files = WriteConfigFiles(c.users, c.servers);
    CHostProcess host(files.httpdConfig);
    // Waits for the host's own start line, because the servers group line never comes in these
    // cases.
    ASSERT_TRUE(host.WaitForLine("HOST: started"));
    EXPECT_TRUE(host.WaitForLine(c.event));
    EXPECT_THROW(CHttpClient{files.port}, boost::system::system_error);
    EXPECT_EQ(0, host.Stop());
    for (const auto& line : host.Lines())
      EXPECT_EQ(std::string::npos, line.find("Starting Servers"));
  }
}

}  // namespace
