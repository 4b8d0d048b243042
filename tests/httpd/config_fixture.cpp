/*
 * Writes the fixture configuration files, then loads the httpd, user and server settings into the
 * configuration singleton.
 */
#include "config_fixture.h"

#include "configuration/configuration_manager.h"

const CConfigFiles& LoadFixtureConfiguration() {
  // The function-local static runs the lambda only on the first call. Every test can call this
  // first, and later calls return the same files.
  static const CConfigFiles files = [] {
    const CConfigFiles written = WriteConfigFiles(
        "admin=secret\n"
        "Mixed=PassWord\n"
        "digest=8FE4C11451281C094A6578E6DDBF5EED\n"
        "o\"brien's=pw3\n",
        "b=10.0.0.9:82:other:pw\n"
        "a=10.0.0.5:81:admin:secretpw\n");
    auto& config = configuration::CConfigurationManager::Instance();
    config.LoadHttpdConfig(written.httpdConfig);
    config.LoadUsersConfig();
    config.LoadServersConfig();
    return written;
  }();
  return files;
}
