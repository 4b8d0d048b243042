#include "configuration/configuration_manager.h"

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace {

using configuration::CConfigurationManager;
using configuration::cfgmanexception;
using configuration::ConfigMapT;

class ConfigurationLoad : public ::testing::Test
{
protected:
    std::string WriteHttpd(const std::string& text) { return m_Folder.Write("httpd.config", text); }

    CTempFolder m_Folder;
    CConfigurationManager m_Manager;
};

TEST_F(ConfigurationLoad, ThreeFilesReachTheAccessors)
{
    m_Folder.Write("users.config", "bob = 5f4dcc3b5aa765d61d8327deb882cf99\nAlice=secret\n");
    m_Folder.Write("servers.config", "zeta = 10.0.0.9:81:u:p\nmain = 10.0.0.5:81:admin:pw\n");
    m_Manager.LoadHttpdConfig(WriteHttpd("[WebServer]\nHttpPort = 8080\n"
                                         "[Auth]\nUsers = users.config\n"
                                         "[Marvik]\nServers = servers.config\n"));
    m_Manager.LoadUsersConfig();
    m_Manager.LoadServersConfig();

    EXPECT_EQ("8080", m_Manager.GetHttpdSetting("WebServer.HttpPort"));
    EXPECT_EQ("", m_Manager.GetHttpdSetting("WebServer.Missing"));
    std::string stored;
    ASSERT_TRUE(m_Manager.FindUser("bob", stored));
    EXPECT_EQ("5f4dcc3b5aa765d61d8327deb882cf99", stored);
    EXPECT_FALSE(m_Manager.FindUser("Bob", stored));
    EXPECT_EQ((ConfigMapT{{"Alice", "secret"}, {"bob", "5f4dcc3b5aa765d61d8327deb882cf99"}}), m_Manager.GetUsers());
    std::string label, connection;
    ASSERT_TRUE(m_Manager.GetFirstMkServer(label, connection));
    EXPECT_EQ("main", label);
    EXPECT_EQ("10.0.0.5:81:admin:pw", connection);
    EXPECT_EQ(m_Folder.Path("httpd.config"), m_Manager.GetConfigFileName());
}

TEST_F(ConfigurationLoad, EmptyServersMapHasNoFirstEntry)
{
    std::string label = "unchanged", connection;
    EXPECT_FALSE(m_Manager.GetFirstMkServer(label, connection));
    EXPECT_EQ("unchanged", label);
}

} // namespace
