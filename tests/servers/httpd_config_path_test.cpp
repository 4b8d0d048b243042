// Where a start without a path looks for "httpd.config": in the folder that the
// registry value "Configuration Directory" names, whether or not it ends in a separator.
#include <gtest/gtest.h>

#include "servers/servers.h"

TEST(HttpdConfigPath, JoinedToTheConfigurationDirectory) {
  const struct {
    const wchar_t* directory;
    const char* path;
  } cases[] = {
      {L"C:\\Cfg", "C:\\Cfg\\httpd.config"},
      {L"C:\\Cfg\\", "C:\\Cfg\\httpd.config"},
      {L"C:\\Program Files\\Mirovane\\Config", "C:\\Program Files\\Mirovane\\Config\\httpd.config"},
      {L"C:/Cfg/", "C:/Cfg/httpd.config"},
      {L"\\\\server\\share\\cfg", "\\\\server\\share\\cfg\\httpd.config"},
      {L"C:\\", "C:\\httpd.config"},
      {L"", "httpd.config"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path, HttpdConfigPathIn(c.directory)) << c.path;
}
