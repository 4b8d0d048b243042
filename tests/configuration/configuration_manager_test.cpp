/*
 * Tests CConfigurationManager loading httpd.config and then the users and servers files whose
 * paths that file names. The tests check the accessors, the error text of the first stage that
 * fails, and what each map keeps after a failed open or a bad line. They also cover the rules that
 * resolve file paths and the document root, the substitution of the installation directory token,
 * and how "auto" addresses are resolved through a fake adapter query. LoadUsersConfig and
 * LoadServersConfig take their paths from the last LoadHttpdConfig, so that call must come first.
 */
#include "configuration/configuration_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "configuration/log_capture.h"
#include "fake_adapters.h"
#include "temp_folder.h"
#include "test_registry.h"

namespace {

using configuration::CConfigurationManager;
using configuration::cfgmanexception;
using configuration::ConfigMapT;

// Returns the text of the cfgmanexception the load throws, or "(no error)" when it returns
// normally; any other exception escapes and fails the test.
std::string ErrorOf(const std::function<void()>& load) {
  try {
    load();
  } catch (const cfgmanexception& e) {
    return e.what();
  }
  return "(no error)";
}

class ConfigurationLoad : public ::testing::Test {
 protected:
  // Writes httpd.config into the fixture's folder and returns the path that Write gives back,
  // ready to pass to LoadHttpdConfig.
  std::string WriteHttpd(const std::string& text) { return m_Folder.Write("httpd.config", text); }

  CTempFolder m_Folder;
  CConfigurationManager m_Manager;
};

TEST_F(ConfigurationLoad, ThreeFilesReachTheAccessors) {
  m_Folder.Write("users.config", "bob = 5f933566e6a228758725650790720349\nAlice=secret\n");
  m_Folder.Write("servers.config", "zeta = 10.0.0.9:81:u:p\nmain = 10.0.0.5:81:admin:pw\n");
  // Keys under a [Section] header are stored as "Section.Key", the same names the dotted form in
  // other tests produces.
  m_Manager.LoadHttpdConfig(
      WriteHttpd("[WebServer]\nHttpPort = 8080\n"
                 "[Auth]\nUsers = users.config\n"
                 "[Marvik]\nServers = servers.config\n"));
  m_Manager.LoadUsersConfig();
  m_Manager.LoadServersConfig();

  EXPECT_EQ("8080", m_Manager.GetHttpdSetting("WebServer.HttpPort"));
  // A key that is not in the map reads as an empty string rather than throwing.
  EXPECT_EQ("", m_Manager.GetHttpdSetting("WebServer.Missing"));
  std::string stored;
  ASSERT_TRUE(m_Manager.FindUser("bob", stored));
  EXPECT_EQ("5f933566e6a228758725650790720349", stored);
  // User names are matched with case: "Bob" does not find "bob".
  EXPECT_FALSE(m_Manager.FindUser("Bob", stored));
  EXPECT_EQ((ConfigMapT{{"Alice", "secret"}, {"bob", "5f933566e6a228758725650790720349"}}),
            m_Manager.GetUsers());
  std::string label, connection;
  // zeta is written first in servers.config but main is returned, so "first" here follows the
  // map's key order, not the order of the file.
  ASSERT_TRUE(m_Manager.GetFirstMkServer(label, connection));
  EXPECT_EQ("main", label);
  EXPECT_EQ("10.0.0.5:81:admin:pw", connection);
  EXPECT_EQ(m_Folder.Path("httpd.config"), m_Manager.GetConfigFileName());
}

// A manager that has loaded nothing has no servers: the call returns false and leaves its
// out-parameters as they were.
TEST_F(ConfigurationLoad, EmptyServersMapHasNoFirstEntry) {
  std::string label = "unchanged", connection;
  EXPECT_FALSE(m_Manager.GetFirstMkServer(label, connection));
  EXPECT_EQ("unchanged", label);
}

// One row per stage that can fail; the three loads run in order, so Error is the text of the
// earliest failure.
struct LoadErrorCase {
  const char* What;
  const char* Httpd;    // nullptr: no file
  const char* Users;    // nullptr: no file
  const char* Servers;  // nullptr: no file
  const char* Error;    // of the first load that fails
};

// Names both dependent files, so rows built on it can fail only at the users or servers stage.
const char kHttpd[] = "Auth.Users = users.config\nMarvik.Servers = servers.config\n";

// Rows with no Auth.Users or Marvik.Servers key fail at open, because the path then resolves to
// the configuration folder itself (see FilePathRule). An empty string writes an empty file, which
// parses, as the last row shows. "bob = " fails because its value is empty, and "[]" fails because
// its section name is empty.
const LoadErrorCase kLoadErrors[] = {
    {"no httpd.config", nullptr, "", "", "Error: Failed to open HTTPD configuration file."},
    {"bad httpd.config", "WebServer.HttpPort = 80\nnonsense\n", "", "",
     "Error: Can't parse HTTPD configuration."},
    {"no users key", "Marvik.Servers = servers.config\n", "", "",
     "Error: Failed to open Users configuration file."},
    {"no users file", kHttpd, nullptr, "", "Error: Failed to open Users configuration file."},
    {"bad users file", kHttpd, "bob = \n", "", "Error: Can't parse Users configuration."},
    {"no servers key", "Auth.Users = users.config\n", "", "",
     "Error: Failed to open Marvik Servers configuration file."},
    {"no servers file", kHttpd, "", nullptr,
     "Error: Failed to open Marvik Servers configuration file."},
    {"bad servers file", kHttpd, "", "[]\n", "Error: Can't parse Marvik Servers configuration."},
    {"all good, empty users", kHttpd, "", "main = h:1:u:p\n", "(no error)"},
};

TEST(ConfigurationLoadErrors, OpenAndParseTexts) {
  for (const LoadErrorCase& c : kLoadErrors) {
    SCOPED_TRACE(c.What);
    CTempFolder folder;
    if (c.Httpd) folder.Write("httpd.config", c.Httpd);
    if (c.Users) folder.Write("users.config", c.Users);
    if (c.Servers) folder.Write("servers.config", c.Servers);
    CConfigurationManager manager;
    // A throw ends the lambda, so the loads after the failing one never run.
    EXPECT_EQ(c.Error, ErrorOf([&] {
                manager.LoadHttpdConfig(folder.Path("httpd.config"));
                manager.LoadUsersConfig();
                manager.LoadServersConfig();
              }));
  }
}

// A failed open leaves the previous map intact, but a parse failure replaces it with the entries
// read before the bad line.
TEST_F(ConfigurationLoad, FailedOpenKeepsTheMapAndBadLineKeepsWhatCameBefore) {
  m_Folder.Write("users.config", "a = 1\nb = 2\n");
  m_Manager.LoadHttpdConfig(WriteHttpd("Auth.Users = users.config\nWebPath.DocumentRoot = www\n"));
  m_Manager.LoadUsersConfig();

  boost::filesystem::remove(m_Folder.Path("users.config"));
  EXPECT_EQ("Error: Failed to open Users configuration file.",
            ErrorOf([&] { m_Manager.LoadUsersConfig(); }));
  EXPECT_EQ((ConfigMapT{{"a", "1"}, {"b", "2"}}), m_Manager.GetUsers());

  m_Folder.Write("users.config", "c = 3\nsecret-ish text\nd = 4\n");
  CLogCapture log;
  EXPECT_EQ("Error: Can't parse Users configuration.",
            ErrorOf([&] { m_Manager.LoadUsersConfig(); }));
  // The old entries a and b are gone, though the load threw.
  EXPECT_EQ((ConfigMapT{{"c", "3"}}), m_Manager.GetUsers());
  // The trace names the line but never shows its text.
  ASSERT_EQ(1u, log.Traces().size());
  EXPECT_NE(std::string::npos,
            log.Traces()[0].find(m_Folder.Path("users.config") + ": line 2: no '=' in line\n"));
  EXPECT_EQ(std::string::npos, log.Traces()[0].find("secret"));

  // After a parse failure of httpd.config the document root is left as read.
  WriteHttpd("WebPath.DocumentRoot = www\nbroken\n");
  EXPECT_EQ("Error: Can't parse HTTPD configuration.",
            ErrorOf([&] { m_Manager.LoadHttpdConfig(m_Folder.Path("httpd.config")); }));
  // The expected value is the raw "www", not the folder-based path that DocumentRootRule expects,
  // so the root is resolved only after the whole file parses.
  EXPECT_EQ("www", m_Manager.GetHttpdSetting("WebPath.DocumentRoot"));
}

struct PathCase {
  std::string Value;     // "" leaves the key out
  std::string Expected;  // "<cfg>" stands for the configuration folder
};

std::string Expand(const std::string& text, const std::string& folder) {
  const std::string::size_type at = text.find("<cfg>");
  return at == std::string::npos ? text : text.substr(0, at) + folder + text.substr(at + 5);
}

// A bare file name is joined to the configuration folder. A value with any backslash or a drive
// colon, including "..\\", is kept exactly as written. With the key absent, the path is the folder
// itself.
TEST_F(ConfigurationLoad, FilePathRule) {
  const PathCase cases[] = {
      {"users.config", "<cfg>\\users.config"},
      {"conf\\users.config", "conf\\users.config"},
      {"..\\users.config", "..\\users.config"},
      {"C:users.config", "C:users.config"},
      {"\\users.config", "\\users.config"},
      {"D:\\data\\users.config", "D:\\data\\users.config"},
      {"", "<cfg>"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.Value);
    // Both keys get the same value, so one pass checks the users path and the servers path under
    // the same rule.
    const std::string text =
        c.Value.empty() ? "" : "Auth.Users = " + c.Value + "\nMarvik.Servers = " + c.Value + "\n";
    m_Manager.LoadHttpdConfig(WriteHttpd(text));
    EXPECT_EQ(Expand(c.Expected, m_Folder.Path()), m_Manager.GetUsersConfigPath());
    EXPECT_EQ(Expand(c.Expected, m_Folder.Path()), m_Manager.GetServersConfigPath());
  }
}

// Unlike FilePathRule, a relative root is joined to the configuration folder and normalized: "/"
// becomes "\\" and ".." climbs to the folder's parent. Rooted, drive-relative and UNC roots are
// kept as given.
TEST_F(ConfigurationLoad, DocumentRootRule) {
  // The parent folder is computed here because the "..\\www" case expects the root to collapse to
  // it.
  const std::string parent = boost::filesystem::path(m_Folder.Path()).parent_path().string();
  const PathCase cases[] = {
      {"www", "<cfg>\\www"},
      {"web/site", "<cfg>\\web\\site"},
      {"..\\www", parent + "\\www"},
      {"D:\\web", "D:\\web"},
      {"\\web", "\\web"},
      {"D:web", "D:web"},
      {"\\\\server\\share\\web", "\\\\server\\share\\web"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.Value);
    m_Manager.LoadHttpdConfig(WriteHttpd("WebPath.DocumentRoot = " + c.Value + "\n"));
    EXPECT_EQ(Expand(c.Expected, m_Folder.Path()),
              m_Manager.GetHttpdSetting("WebPath.DocumentRoot"));
  }
}

// The token can stand anywhere in the value: it is removed, and the installation directory is put
// in front of what remains. For example, "web%INSTPATH%root" becomes the directory plus
// "\\webroot". Forward slashes become backslashes, a trailing separator stays, and only the first
// token is replaced.
TEST_F(ConfigurationLoad, InstallationDirectoryReplacesTheToken) {
  CProgramValue installDir(L"Installation Directory");
  installDir.Set(L"C:\\Program Files\\Mirovane");
  const PathCase cases[] = {
      {"%INSTPATH%webroot", "C:\\Program Files\\Mirovane\\webroot"},
      {"webroot%INSTPATH%", "C:\\Program Files\\Mirovane\\webroot"},
      {"web%INSTPATH%root", "C:\\Program Files\\Mirovane\\webroot"},
      {"%INSTPATH%/webroot/", "C:\\Program Files\\Mirovane\\webroot\\"},
      {"%INSTPATH%x%INSTPATH%", "C:\\Program Files\\Mirovane\\x%INSTPATH%"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.Value);
    m_Manager.LoadHttpdConfig(WriteHttpd("WebPath.DocumentRoot = " + c.Value + "\n"));
    EXPECT_EQ(c.Expected, m_Manager.GetHttpdSetting("WebPath.DocumentRoot"));
  }

  // Once the registry value is gone, the same token-using httpd.config fails to load with the
  // registry reader's error.
  installDir.Remove();
  EXPECT_EQ("Error: Failed to retreive Registry value",
            ErrorOf([&] { m_Manager.LoadHttpdConfig(m_Folder.Path("httpd.config")); }));
}

// A process-wide current directory: set for the test, put back afterwards.
class CCurrentDirectory {
 public:
  // Saves the current directory before changing it, so the destructor can put it back even when an
  // assertion ends the test early.
  explicit CCurrentDirectory(const std::string& path) {
    char saved[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof saved, saved);
    m_Saved = saved;
    SetCurrentDirectoryA(path.c_str());
  }
  ~CCurrentDirectory() { SetCurrentDirectoryA(m_Saved.c_str()); }

 private:
  std::string m_Saved;
};

// A relative configuration name is resolved against the current directory. GetConfigFileName keeps
// the name as given, while GetHttpdConfigPath and the derived paths are absolute.
TEST_F(ConfigurationLoad, RelativeConfigurationPath) {
  CCurrentDirectory current(m_Folder.Path());
  WriteHttpd("WebPath.DocumentRoot = www\nMarvik.Servers = servers.config\n");
  m_Manager.LoadHttpdConfig("httpd.config");
  EXPECT_EQ("httpd.config", m_Manager.GetConfigFileName());
  EXPECT_EQ(m_Folder.Path("httpd.config"), m_Manager.GetHttpdConfigPath());
  EXPECT_EQ(m_Folder.Path("www"), m_Manager.GetHttpdSetting("WebPath.DocumentRoot"));
  EXPECT_EQ(m_Folder.Path("servers.config"), m_Manager.GetServersConfigPath());
  // Unlike FilePathRule, where a missing key yields the configuration folder, here it yields an
  // empty path.
  EXPECT_EQ("", m_Manager.GetUsersConfigPath());  // no key, no folder: nothing to open
  EXPECT_EQ("Error: Failed to open Users configuration file.",
            ErrorOf([&] { m_Manager.LoadUsersConfig(); }));
}

// The path is empty before any load; after loading through forward slashes it is reported with
// native backslashes, while the file name stays as passed.
TEST_F(ConfigurationLoad, HttpdConfigPathIsAbsoluteAndNative) {
  EXPECT_EQ("", m_Manager.GetHttpdConfigPath());
  std::string forward = WriteHttpd("x = 1\n");
  std::replace(forward.begin(), forward.end(), '\\', '/');
  m_Manager.LoadHttpdConfig(forward);
  EXPECT_EQ(forward, m_Manager.GetConfigFileName());
  EXPECT_EQ(m_Folder.Path("httpd.config"), m_Manager.GetHttpdConfigPath());
}

// Probes is the number of adapter queries the load is expected to make.
struct AutoCase {
  const char* Address;  // nullptr: key absent
  const char* Domain;
  const char* ExpectedAddress;
  const char* ExpectedDomain;
  size_t Probes;
};

// Only a whole value equal to "auto", in any letter case, is resolved ("auto2" is not), and the
// address and domain are probed separately, one query each. An absent domain stays empty without a
// probe. Each probe writes one event with the adapter description.
TEST_F(ConfigurationLoad, AutoResolvesToTheFirstAdapterAddress) {
  const AutoCase cases[] = {
      {"auto", nullptr, "192.0.2.7", "", 1},
      {"AUTO", "Auto", "192.0.2.7", "192.0.2.7", 2},
      {"auto2", "example.test", "auto2", "example.test", 0},
      {"127.0.0.1", "aUtO", "127.0.0.1", "192.0.2.7", 1},
  };
  for (const AutoCase& c : cases) {
    SCOPED_TRACE(c.Address);
    // A new fake per case, so SizesSeen counts only this case's queries.
    CFakeAdapters fake;
    CFakeAdaptersScope scope(fake);
    CLogCapture log;
    std::string text;
    if (c.Address) text += std::string("WebServer.ServerAddress = ") + c.Address + "\n";
    if (c.Domain) text += std::string("WebServer.ServerDomain = ") + c.Domain + "\n";
    m_Manager.LoadHttpdConfig(WriteHttpd(text));
    EXPECT_EQ(c.ExpectedAddress, m_Manager.GetHttpdSetting("WebServer.ServerAddress"));
    EXPECT_EQ(c.ExpectedDomain, m_Manager.GetHttpdSetting("WebServer.ServerDomain"));
    EXPECT_EQ(c.Probes, fake.SizesSeen.size());
    EXPECT_EQ(std::vector<std::string>(c.Probes, FakeAdapterDescription(true)), log.Events());
  }
}

// The single ERROR_NO_DATA code repeats for every query, so both probes fail. The load still
// succeeds and keeps each value with its original letter case.
TEST_F(ConfigurationLoad, FailedProbeKeepsAutoAndReportsWithoutFailingTheLoad) {
  CFakeAdapters fake;
  fake.Codes = {ERROR_NO_DATA};
  CFakeAdaptersScope scope(fake);
  CLogCapture log;
  m_Manager.LoadHttpdConfig(
      WriteHttpd("WebServer.ServerAddress = Auto\nWebServer.ServerDomain = auto\n"));
  EXPECT_EQ("Auto", m_Manager.GetHttpdSetting("WebServer.ServerAddress"));
  EXPECT_EQ("auto", m_Manager.GetHttpdSetting("WebServer.ServerDomain"));
  const std::string text =
      "CNetAdaptersProbe::GetDefaultBindAddress: No addresses were found for the requested "
      "parameters.";
  // The address failure goes to the event log, the domain failure to the trace.
  EXPECT_EQ(std::vector<std::string>{text}, log.Events());
  const std::vector<std::string> traces = log.Traces();
  ASSERT_FALSE(traces.empty());
  EXPECT_NE(std::string::npos, traces.back().find(": Mirovane: " + text + "\n"));
  // The probe traces both failures itself.
  EXPECT_EQ(3, std::count_if(traces.begin(), traces.end(), [&](const std::string& line) {
              return line.find(text) != std::string::npos;
            }));
}

}  // namespace
