/*
 * Tests how CConfigurationManager rewrites users.config and servers.config after a change.
 * httpd.config names both files, so it must be loaded before them. Each accepted change updates
 * the map in memory and rewrites the file as sorted name=value lines ending in CR LF. The previous
 * text is kept in "-old", and the new text passes through a "-new" file that is gone afterwards.
 * An entry that would not read back unchanged is refused before anything changes. A failed write
 * leaves the live file as it was, and the rewritten file keeps its security and attributes.
 */
#include "configuration/configuration_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <streambuf>

#include "temp_folder.h"

namespace {

using configuration::CConfigurationManager;
using configuration::ConfigMapT;

// Holds a comment, a section, a trailing comment and a blank line, all of which a rewrite drops
// while keeping the "Web." prefix.
const char kUsersFile[] = "# web users\n[Web]\nbob = 1111 # old\n\nalice=2222\n";
const char kServersFile[] = "[Marvik]\nold = 10.0.0.1:80:u:p\nzz = 10.0.0.2:80:u:p\n";

// Returns the message of a std::exception from action, or "(no error)" when none is thrown.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class ConfigRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Folder.Write("httpd.config", "Auth.Users = users.config\nMarvik.Servers = servers.config\n");
    m_Folder.Write("users.config", kUsersFile);
    m_Folder.Write("servers.config", kServersFile);
    Load(m_Manager);
  }

  // httpd.config first: the other two loads read the files it names.
  void Load(CConfigurationManager& manager) {
    manager.LoadHttpdConfig(m_Folder.Path("httpd.config"));
    manager.LoadUsersConfig();
    manager.LoadServersConfig();
  }

  CTempFolder m_Folder;
  CConfigurationManager m_Manager;
};

TEST_F(ConfigRewrite, NewUserIsAddedAndTheFileReadsBackToTheSameMap) {
  // Sorted by byte value: "Web.alice" < "Web.bob" < "carol", because uppercase 'W' comes before
  // lowercase 'c'. The new user has no section, so it gets no prefix.
  m_Manager.SetUserPassword(CCfgParameters("carol", "unread", "5f933566e6a228758725650790720349"));
  // Comments, sections and blanks are gone; the prefixes stay; name order.
  EXPECT_EQ("Web.alice=2222\r\nWeb.bob=1111\r\ncarol=5f933566e6a228758725650790720349\r\n",
            m_Folder.Read("users.config"));
  EXPECT_EQ(kUsersFile, m_Folder.Read("users.config-old"));
  EXPECT_FALSE(m_Folder.Exists("users.config-new"));

  // A fresh manager loading the rewritten file must produce the same map.
  CConfigurationManager reloaded;
  Load(reloaded);
  EXPECT_EQ(m_Manager.GetUsers(), reloaded.GetUsers());
}

TEST_F(ConfigRewrite, TwoRewritesKeepTheFileBeforeTheSecondAsBackup) {
  // The second rewrite's backup holds the first rewrite's output, not the original file.
  m_Manager.SetUserPassword(CCfgParameters("Web.bob", "", "3333"));
  const std::string afterFirst = m_Folder.Read("users.config");
  EXPECT_EQ("Web.alice=2222\r\nWeb.bob=3333\r\n", afterFirst);
  m_Manager.SetUserPassword(CCfgParameters("Web.bob", "", "4444"));
  EXPECT_EQ(afterFirst, m_Folder.Read("users.config-old"));
  EXPECT_EQ("Web.alice=2222\r\nWeb.bob=4444\r\n", m_Folder.Read("users.config"));
}

TEST_F(ConfigRewrite, ServerEntryReplacesEveryEarlierEntry) {
  // The value splits at its first colon into label "main" and the rest as connection. Every
  // earlier server entry, including both Marvik ones, is replaced.
  m_Manager.SetServerConnection(CCfgParameters("admin", "users", "main:10.0.0.5:81:admin:secret"));
  EXPECT_EQ("main=10.0.0.5:81:admin:secret\r\n", m_Folder.Read("servers.config"));
  EXPECT_EQ(kServersFile, m_Folder.Read("servers.config-old"));
  std::string label, connection;
  ASSERT_TRUE(m_Manager.GetFirstMkServer(label, connection));
  EXPECT_EQ("main", label);
  EXPECT_EQ("10.0.0.5:81:admin:secret", connection);
}

// No colon means no label: the call throws before the map, the file or the backup are touched.
TEST_F(ConfigRewrite, ServerEntryWithoutColonChangesNothing) {
  EXPECT_EQ("Error: MK Server connection string is not valid.",
            ErrorOf([&] { m_Manager.SetServerConnection(CCfgParameters("admin", "", "main")); }));
  std::string label, connection;
  ASSERT_TRUE(m_Manager.GetFirstMkServer(label, connection));
  EXPECT_EQ("Marvik.old", label);
  EXPECT_EQ(kServersFile, m_Folder.Read("servers.config"));
  EXPECT_FALSE(m_Folder.Exists("servers.config-old"));
}

// What the next start could not read back as written is refused before anything
// changes: the map, the file and its backup stay as they were.
TEST_F(ConfigRewrite, EntriesThatCannotBeReadBackAreRefused) {
  // Each of these would parse back to something else, or fail, at the next start.
  const struct {
    const char* What;
    std::string Value;
  } servers[] = {
      {"empty label", ":10.0.0.5:81:u:p"},
      {"empty connection", "main:"},
      {"line break", "main:10.0.0.5:81:u:p\r\nzz=1"},
      {"comment", "main:10.0.0.5:81:u:pass#word"},
      {"'=' in the label", "ma=in:10.0.0.5:81:u:p"},
      {"section", "[main:x]"},
      {"blank edge", "main :10.0.0.5:81:u:p"},
  };
  for (const auto& c : servers) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ("Error: MK Server connection string is not valid.", ErrorOf([&] {
                m_Manager.SetServerConnection(CCfgParameters("admin", "", c.Value));
              }));
    std::string label, connection;
    ASSERT_TRUE(m_Manager.GetFirstMkServer(label, connection));
    EXPECT_EQ("Marvik.old", label);
  }
  // An empty name, an edge blank, '=', '[', '#' and a line break are each refused in a user name.
  const char* users[] = {"bob\r\nroot", "bo=b", "[bob", "bob#", "", " bob"};
  for (const char* user : users) {
    SCOPED_TRACE(user);
    EXPECT_EQ("Error: Web user name is not valid.", ErrorOf([&] {
                m_Manager.SetUserPassword(CCfgParameters(user, "", "0123456789abcdef"));
              }));
  }
  EXPECT_EQ((ConfigMapT{{"Web.alice", "2222"}, {"Web.bob", "1111"}}), m_Manager.GetUsers());
  EXPECT_EQ(kServersFile, m_Folder.Read("servers.config"));
  EXPECT_EQ(kUsersFile, m_Folder.Read("users.config"));
  EXPECT_FALSE(m_Folder.Exists("servers.config-old"));
  EXPECT_FALSE(m_Folder.Exists("users.config-old"));
}

// Whatever a rewrite accepts, the next start reads back to the same map.
TEST_F(ConfigRewrite, AcceptedEntriesReadBackAtTheNextStart) {
  // "a b:h:1:u:p w=d" splits only at its first colon: label "a b", connection "h:1:u:p w=d". The
  // user added alongside is "user " plus the value's first byte.
  const char* servers[] = {"main:10.0.0.5:81:admin:secret", "a b:h:1:u:p w=d", "x:y",
                           "\xc3\xa9t\xc3\xa9:h:1:u:caf\xc3\xa9"};
  for (const char* value : servers) {
    SCOPED_TRACE(value);
    m_Manager.SetServerConnection(CCfgParameters("admin", "", value));
    m_Manager.SetUserPassword(CCfgParameters(std::string("user ") + value[0], "", "0123abcd"));
    CConfigurationManager next;
    Load(next);
    std::string label, connection, nextLabel, nextConnection;
    ASSERT_TRUE(m_Manager.GetFirstMkServer(label, connection));
    ASSERT_TRUE(next.GetFirstMkServer(nextLabel, nextConnection));
    EXPECT_EQ(std::string(value), label + ":" + connection);
    EXPECT_EQ(label, nextLabel);
    EXPECT_EQ(connection, nextConnection);
    EXPECT_EQ(m_Manager.GetUsers(), next.GetUsers());
  }
}

// The file's own security descriptor (owner, group, DACL) as self-relative bytes.
std::string SecurityOf(const std::string& path) {
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  // The first call only reports the needed size; a size of 0 or a failed second call yields
  // "(none)", which the test rejects.
  DWORD size = 0;
  GetFileSecurityA(path.c_str(), what, nullptr, 0, &size);
  std::string bytes(size, '\0');
  if (!size || !GetFileSecurityA(path.c_str(), what, &bytes[0], size, &size)) return "(none)";
  return bytes;
}

// A DACL that lets only the owner in, as an administrator restricts servers.config.
void RestrictToOwner(const std::string& path) {
  // Builds an absolute descriptor with one allow entry. SE_DACL_PROTECTED stops entries inherited
  // from the folder from coming back, so the file's security differs from the default.
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // Room for the ACL header and one allow entry with a SID of at most SECURITY_MAX_SID_SIZE bytes.
  alignas(ACL) char aclBytes[256];
  ACL* acl = reinterpret_cast<ACL*>(aclBytes);
  ASSERT_TRUE(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
  alignas(SID) char ownerBytes[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof ownerBytes;
  // Falls back to the local system SID when the first well-known SID cannot be created.
  ASSERT_TRUE(CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, ownerBytes, &sidSize) ||
              CreateWellKnownSid(WinLocalSystemSid, nullptr, ownerBytes, &sidSize));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, ownerBytes));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  ASSERT_TRUE(SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor));
}

// A rewrite replaces the content only: the file keeps its attributes and its
// security, and so does the backup, which holds the previous text.
TEST_F(ConfigRewrite, RewriteKeepsTheFilesSecurityAndAttributes) {
  const std::string path = m_Folder.Path("servers.config");
  RestrictToOwner(path);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::string security = SecurityOf(path);
  ASSERT_NE("(none)", security);

  m_Manager.SetServerConnection(CCfgParameters("admin", "", "main:10.0.0.5:81:admin:secret"));
  EXPECT_EQ("main=10.0.0.5:81:admin:secret\r\n", m_Folder.Read("servers.config"));
  EXPECT_EQ(kServersFile, m_Folder.Read("servers.config-old"));
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // Both the live file and the backup must carry the restricted descriptor, byte for byte.
  EXPECT_EQ(security, SecurityOf(path));
  EXPECT_EQ(security, SecurityOf(path + "-old"));
}

// With the file gone, the backup copy fails. The error names the file, and no backup or new file
// is left behind.
TEST_F(ConfigRewrite, MissingFileFailsAtTheCopyAndCreatesNothing) {
  boost::filesystem::remove(m_Folder.Path("users.config"));
  const std::string error =
      ErrorOf([&] { m_Manager.SetUserPassword(CCfgParameters("Web.bob", "", "9999")); });
  EXPECT_NE("(no error)", error);
  EXPECT_NE(std::string::npos, error.find("users.config")) << error;
  std::string stored;
  ASSERT_TRUE(m_Manager.FindUser("Web.bob", stored));
  // The map is changed before the file work fails, so memory and disk differ afterwards.
  EXPECT_EQ("9999", stored);  // the change in memory stays
  EXPECT_FALSE(m_Folder.Exists("users.config"));
  EXPECT_FALSE(m_Folder.Exists("users.config-old"));
  EXPECT_FALSE(m_Folder.Exists("users.config-new"));
}

struct WriteFailureCase {
  const char* What;
  std::function<void(CConfigurationManager&)> Rewrite;
  const char* File;
  const char* Original;
  const char* Error;
};

TEST_F(ConfigRewrite, WriteFailureLeavesThePreviousFileWhole) {
  const WriteFailureCase cases[] = {
      {"users",
       [](CConfigurationManager& m) { m.SetUserPassword(CCfgParameters("Web.bob", "", "5555")); },
       "users.config", kUsersFile, "Web Users Configuration file is not valid."},
      {"servers",
       [](CConfigurationManager& m) {
         m.SetServerConnection(CCfgParameters("", "", "main:h:1:u:p"));
       },
       "servers.config", kServersFile, "MK Servers Configuration file is not valid."},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string fresh = std::string(c.File) + "-new";
    // A folder in the way of the new file: it cannot be written.
    boost::filesystem::create_directory(m_Folder.Path(fresh));
    EXPECT_EQ(c.Error, ErrorOf([&] { c.Rewrite(m_Manager); }));
    EXPECT_EQ(c.Original, m_Folder.Read(c.File));
    EXPECT_EQ(c.Original, m_Folder.Read(std::string(c.File) + "-old"));
    boost::filesystem::remove(m_Folder.Path(fresh));

    // A live file held open by another program, which forbids replacing it:
    // the new text is dropped whole.
    const HANDLE held =
        CreateFileA(m_Folder.Path(c.File).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(c.Error, ErrorOf([&] { c.Rewrite(m_Manager); }));
    CloseHandle(held);
    EXPECT_EQ(c.Original, m_Folder.Read(c.File));
    // The new file is removed when the replace fails, so no half-finished "-new" is left.
    EXPECT_FALSE(m_Folder.Exists(fresh));
  }
}

// Accepts a number of bytes, then fails every write.
class CShortBuffer : public std::streambuf {
 public:
  explicit CShortBuffer(std::size_t room) : m_Room(room) {}
  std::string Written;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()) || Written.size() >= m_Room)
      return traits_type::eof();
    Written += traits_type::to_char_type(c);
    return c;
  }

 private:
  std::size_t m_Room;
};

// With room for 5 bytes, only "Web.a" of the first line gets through. The writer notices the
// failed stream and throws the users file error.
TEST_F(ConfigRewrite, WritersStopAtTheFirstFailedLine) {
  CShortBuffer buffer(5);
  std::ostream out(&buffer);
  EXPECT_EQ("Web Users Configuration file is not valid.",
            ErrorOf([&] { m_Manager.WriteUsers(out); }));
  EXPECT_EQ("Web.a", buffer.Written);

  std::ostringstream broken;
  // A stream that is already bad makes the servers writer throw the servers file error.
  broken.setstate(std::ios::badbit);
  EXPECT_EQ("MK Servers Configuration file is not valid.",
            ErrorOf([&] { m_Manager.WriteServers(broken); }));

  std::ostringstream whole;
  m_Manager.WriteServers(whole);
  // Names keep their section prefix "Marvik." and are written in order with CR LF endings.
  EXPECT_EQ("Marvik.old=10.0.0.1:80:u:p\r\nMarvik.zz=10.0.0.2:80:u:p\r\n", whole.str());
}

}  // namespace
