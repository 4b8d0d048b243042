// The settings and status commands, through the JSON command table as a browser
// reaches them: reply texts, the files they rewrite, and what a failure leaves.
#include <gtest/gtest.h>

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "configuration/configuration_manager.h"
#include "configuration/log_capture.h"
#include "fake_dvr_module.h"
#include "support/md5.h"
#include "httpd/request_handler.h"
#include "httpd/session.h"
#include "webapp_fixture.h"

using namespace httpd;

namespace {

// One configuration is shared by every test in the process, so a file one test rewrites stays
// rewritten for the next; tests that change the DVR server or viewer's password therefore set them
// back before they end.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // LoadWebappFixture keeps its fixture in a function-local static, so only the first call
    // writes and loads the files; later calls return that same object.
    m_Fixture = &LoadWebappFixture();
    FakeDvr().Reset();
  }

  // The reply text inside the wrapper; the HTTP status is always 200.
  std::string Run(const std::string& command, const ParameterMap& parameters) {
    const CReply reply = m_Handler.ExecuteJsonCommand({}, command, parameters);
    EXPECT_EQ(CReply::ok, reply.status);
    std::istringstream in(reply.content);
    boost::property_tree::ptree wrapper;
    // read_json throws if the content is not valid JSON, which fails the test with that exception
    // rather than with a mismatch.
    boost::property_tree::read_json(in, wrapper);
    // The wrapper repeats the command's name beside the reply text; this checks the reply belongs
    // to the command sent.
    EXPECT_EQ(command, wrapper.get<std::string>("command"));
    return wrapper.get<std::string>("reply");
  }

  // The wrapped reply to a command sent in an address, as a signed-in browser sends it.
  std::string RunFromAddress(const std::string& query) {
    // The request carries this session's id in its cookie as a signed-in browser would; the
    // session is destroyed after the request so none are left behind.
    const session::CSessionPtr session = session::CreateSession("admin", session::NewSessionId());
    CRequest request;
    // The query is appended unchanged, so its percent-escapes and '+' signs reach the handler's
    // own decoding.
    request.uri = "/api-json.dyn?" + query;
    request.headers.push_back(CHeader{"Cookie", "WSID=" + session->GetId()});
    CReply reply;
    m_Handler.HandleRequest(request, reply, ConnectionPtr());
    session::DestroySession(session);
    EXPECT_EQ(CReply::ok, reply.status);
    // Unlike Run, this returns the whole wrapped JSON text, so callers look for the reply inside
    // it with find.
    return reply.content;
  }

  // Points at the function-local static fixture, so it stays valid for the life of the process.
  const CWebappFixture* m_Fixture = nullptr;
  CRequestHandler m_Handler;
};

// A refused command replies with this prefix followed by the message of the exception it caught,
// as the tests below build their expected texts.
const char kSessionError[] = "500 Session Parameters configuration error: ";
const char kServerError[] = "500 Server Settings configuration error: ";

TEST_F(SettingsCommands, SessionParametersRefuseWithoutChangingAnything) {
  const std::string before = ReadWholeFile(m_Fixture->usersFile);
  const ParameterMap full{
      {"user", "admin"}, {"password", "secret"}, {"newpassword", "x"}, {"newpassword2", "x"}};
  // Each of the four fields is removed in turn, and every case must give the same empty-fields
  // reply.
  for (const char* missing : {"user", "password", "newpassword", "newpassword2"}) {
    ParameterMap parameters = full;
    parameters.erase(missing);
    EXPECT_EQ(std::string(kSessionError) + "User and password fields can't be empty.",
              Run("setsessionparams", parameters))
        << missing;
  }
  // Capture begins only here, so the single expected trace comes from the wrong-password attempt.
  CLogCapture log;
  ParameterMap wrong = full;
  wrong["password"] = "not-it";
  EXPECT_EQ(std::string(kSessionError) + "Can't Authenticate. Please check your login details.",
            Run("setsessionparams", wrong));
  ASSERT_EQ(1u, log.Traces().size());
  EXPECT_NE(std::string::npos,
            log.Traces()[0].find("Exception inside SetCfgSessionParameters: Can't Authenticate."));
  // The refusals must leave the users file unchanged, byte for byte.
  EXPECT_EQ(before, ReadWholeFile(m_Fixture->usersFile));
}

// The current password is sent as "VIEW" against the fixture's "view", and the change still
// succeeds.
TEST_F(SettingsCommands, SessionParametersStoreTheDigestOfTheNewPassword) {
  // The repetition is the browser's business: a different one does not stop the change.
  EXPECT_EQ("200 OK", Run("setsessionparams", {{"user", "viewer"},
                                               {"password", "VIEW"},
                                               {"newpassword", "n3w pass"},
                                               {"newpassword2", "other"}}));
  const std::string digest = support::Md5Hex("n3w pass");
  // The rewritten file uses "\r\n" where the fixture wrote "\n", keeps admin's "secret" as
  // written, and stores only viewer's new password as a digest.
  EXPECT_EQ("admin=secret\r\nviewer=" + digest + "\r\n", ReadWholeFile(m_Fixture->usersFile));
  EXPECT_TRUE(session::CheckCredentials("viewer", "n3w pass"));
  EXPECT_FALSE(session::CheckCredentials("viewer", "view"));

  // A DVR account that the users file does not know yet is added to it.
  EXPECT_EQ("200 OK", Run("setsessionparams", {{"user", "operator"},
                                               {"password", "op-pass"},
                                               {"newpassword", "web"},
                                               {"newpassword2", "web"}}));
  // "operator" exists only among the fake DVR's accounts (op-pass), yet afterwards it has a line
  // in the users file.
  EXPECT_NE(
      std::string::npos,
      ReadWholeFile(m_Fixture->usersFile).find("operator=" + support::Md5Hex("web") + "\r\n"));

  // Sets viewer back to "view", which the next test's first change sends as the current password.
  EXPECT_EQ("200 OK", Run("setsessionparams", {{"user", "viewer"},
                                               {"password", "n3w pass"},
                                               {"newpassword", "view"},
                                               {"newpassword2", "view"}}));
  EXPECT_TRUE(session::CheckCredentials("viewer", "view"));
}

// As a browser sends it: every symbol of the new password reaches the stored digest,
// the repetition is read, and an encoded '&' or '=' stays inside its value.
TEST_F(SettingsCommands, SessionParametersFromTheAddressKeepTheWholePassword) {
  // Each row's current password is the previous row's new one, so the rows must run in this order;
  // the last one sets "view" back.
  const struct {
    std::string current, fresh, query;
  } changes[] = {
      {"view", "Pass!word#x", "password=view&newpassword=Pass!word%23x&newpassword2=Pass!word%23x"},
      {"Pass!word#x", "a&b=c d+e%\xc3\xa4\xe2\x82\xac",
       "password=Pass%21word%23x&newpassword=a%26b%3Dc+d%2Be%25%C3%A4%E2%82%AC&newpassword2=x"},
      {"a&b=c d+e%\xc3\xa4\xe2\x82\xac", "view",
       "password=a%26b%3Dc%20d%2Be%25\xc3\xa4%E2%82%AC&newpassword=view&newpassword2=view"},
  };
  // Row two sends a repetition that differs from the new password, and the change still succeeds.
  // Row three sends a space as %20 rather than '+' and leaves some bytes unescaped, and the
  // password must still match the one stored by row two.
  for (const auto& c : changes) {
    SCOPED_TRACE(c.query);
    const std::string reply = RunFromAddress("cmd=setsessionparams&user=viewer&" + c.query);
    EXPECT_NE(std::string::npos, reply.find("\"reply\": \"200 OK\"")) << reply;
    EXPECT_NE(std::string::npos,
              ReadWholeFile(m_Fixture->usersFile).find("viewer=" + support::Md5Hex(c.fresh) + "\r\n"));
    EXPECT_TRUE(session::CheckCredentials("viewer", c.fresh));
    EXPECT_FALSE(session::CheckCredentials("viewer", c.current));
    // A password one symbol short must fail: for "Pass!word#x" that is "Pass!word#", so the final
    // symbol is part of the digest.
    EXPECT_FALSE(session::CheckCredentials("viewer", c.fresh.substr(0, c.fresh.size() - 1)));
  }
}

// Values are no longer cut, so the checks of what a file can hold meet the whole value:
// what used to be cut short and stored is now refused, and symbols it can hold are kept.
TEST_F(SettingsCommands, ServerSettingsFromTheAddressAreCheckedWhole) {
  const std::string before = ReadWholeFile(m_Fixture->serversFile);
  // Once decoded, these values hold a CR LF, a '#', a trailing space, and a line feed inside the
  // label; each must be refused in full.
  for (const char* servers : {"main:h:1:u:p%0D%0Ax=y", "main:h:1:u:p%23w", "main:h:1:u:p%20",
                              "main%0A:h:1:u:p"}) {
    const std::string reply =
        RunFromAddress(std::string("cmd=setserversettings&user=admin&users=u&servers=") + servers);
    EXPECT_NE(std::string::npos, reply.find("Error: MK Server connection string is not valid."))
        << servers << ": " << reply;
  }
  EXPECT_EQ(before, ReadWholeFile(m_Fixture->serversFile));

  // The accepted value decodes %26 to '&' and %3D to '=' inside the password; the first ':'
  // becomes '=' when the entry is written to the file.
  const std::string reply = RunFromAddress(
      "cmd=setserversettings&user=admin&users=u&servers=other:h:1:u:p!w%26x%3Dy%3F%C3%A4");
  EXPECT_NE(std::string::npos, reply.find("\"reply\": \"200 OK\"")) << reply;
  // The file is rewritten whole, so "main" is gone and only the new entry remains.
  EXPECT_EQ("other=h:1:u:p!w&x=y?\xc3\xa4\r\n", ReadWholeFile(m_Fixture->serversFile));
  // Puts "main" back for the tests that read it afterwards.
  EXPECT_EQ("200 OK", Run("setserversettings", {{"user", "admin"},
                                                {"users", "admin"},
                                                {"servers", "main:127.0.0.1:60000:admin:dvrpw"}}));
}

TEST_F(SettingsCommands, ServerSettingsWithoutColonChangeNothing) {
  const std::string before = ReadWholeFile(m_Fixture->serversFile);
  CLogCapture log;
  EXPECT_EQ(
      std::string(kServerError) + "Error: MK Server connection string is not valid.",
      Run("setserversettings", {{"user", "admin"}, {"users", "admin"}, {"servers", "nocolon"}}));
  // Without "users" the empty-fields message comes first, even though "a:b" holds a colon.
  EXPECT_EQ(std::string(kServerError) + "Any of Users or Servers fields can't be empty.",
            Run("setserversettings", {{"user", "admin"}, {"servers", "a:b"}}));
  EXPECT_EQ(before, ReadWholeFile(m_Fixture->serversFile));
  std::string label, connection;
  // The refusals leave the loaded configuration unchanged as well as the file.
  ASSERT_TRUE(configuration::CConfigurationManager::Instance().GetFirstMkServer(label, connection));
  EXPECT_EQ("main", label);
  EXPECT_EQ("127.0.0.1:60000:admin:dvrpw", connection);
  // One trace per refusal; the first belongs to the "nocolon" attempt.
  ASSERT_EQ(2u, log.Traces().size());
  EXPECT_NE(std::string::npos,
            log.Traces()[0].find("Exception inside SetCfgServerSettings: Error: MK"));
}

// A setting the next start could not read back is refused with the command's own
// error reply, and neither file changes.
TEST_F(SettingsCommands, SettingsThatWouldBreakTheNextStartAreRefused) {
  const std::string servers = ReadWholeFile(m_Fixture->serversFile);
  const std::string users = ReadWholeFile(m_Fixture->usersFile);
  // In order these hold an empty label, an empty connection, a CR LF, an '=' in the label, a
  // leading '[' and a '#'.
  for (const char* entry : {":10.0.0.5:81:dvr:pw", "main:", "main:h:1:u:p\r\nx=y", "ma=in:h:1:u:p",
                            "[main:h:1:u:p", "main:h:1:u:p#w"}) {
    EXPECT_EQ(std::string(kServerError) + "Error: MK Server connection string is not valid.",
              Run("setserversettings", {{"user", "admin"}, {"users", "admin"}, {"servers", entry}}))
        << entry;
  }
  // A DVR account may pass the check with a name the users file cannot hold.
  for (const char* name : {"op\r\nadmin", "op=x", "[op", "op#x"}) {
    // The name is added to the fake DVR so that the account check passes and the users-file name
    // check is reached; it is erased afterwards so the next name is checked alone.
    FakeDvr().passwords[name] = "pw";
    EXPECT_EQ(
        std::string(kSessionError) + "Error: Web user name is not valid.",
        Run("setsessionparams",
            {{"user", name}, {"password", "pw"}, {"newpassword", "n"}, {"newpassword2", "n"}}))
        << name;
    FakeDvr().passwords.erase(name);
  }
  EXPECT_EQ(servers, ReadWholeFile(m_Fixture->serversFile));
  EXPECT_EQ(users, ReadWholeFile(m_Fixture->usersFile));
  std::string label, connection;
  ASSERT_TRUE(configuration::CConfigurationManager::Instance().GetFirstMkServer(label, connection));
  EXPECT_EQ("main", label);
}

TEST_F(SettingsCommands, ServerSettingsReplaceTheEntry) {
  EXPECT_EQ("200 OK",
            Run("setserversettings",
                {{"user", "admin"}, {"users", "dvr"}, {"servers", "other:10.0.0.5:81:dvr:pw:x"}}));
  EXPECT_EQ("other=10.0.0.5:81:dvr:pw:x\r\n", ReadWholeFile(m_Fixture->serversFile));
  EXPECT_EQ("other=10.0.0.5:81:dvr:", Run("getmkservers", {}));
  EXPECT_EQ("200 OK", Run("setserversettings", {{"user", "admin"},
                                                {"users", "admin"},
                                                {"servers", "main:127.0.0.1:60000:admin:dvrpw"}}));
}

TEST_F(SettingsCommands, StatusPings) {
  // The address and port are the ServerAddress and HttpPort written to the fixture's httpd.config.
  EXPECT_EQ("200 OK 127.0.0.1:0", Run("httpdping", {}));
  EXPECT_EQ("200 OK ", Run("mkping", {}));
  FakeDvr().connected = false;
  EXPECT_EQ("500 HTTPD Status error: No Marvik connection found.", Run("mkping", {}));
  FakeDvr().connected = true;

  auto& config = configuration::CConfigurationManager::Instance();
  const std::string servers = ReadWholeFile(m_Fixture->serversFile);
  // Writing the file is not enough: the reload below puts its empty contents into the
  // configuration manager.
  WriteWholeFile(m_Fixture->serversFile, "");
  config.LoadServersConfig();
  EXPECT_EQ("500 HTTPD Status error: No Marvik configurations found.", Run("mkping", {}));
  // The file is written back and reloaded, so later tests find "main" again.
  WriteWholeFile(m_Fixture->serversFile, servers);
  config.LoadServersConfig();
  EXPECT_EQ("200 OK ", Run("mkping", {}));
}

}  // namespace
