// Readers on several threads while loads and rewrites change the maps: every copy
// they get is one whole map, the old or the new, never one half built.
#include "configuration/configuration_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace {

using configuration::CConfigurationManager;
using configuration::ConfigMapT;

// The two user maps differ in size and keys, so a reader holding entries from both, or only part
// of one, matches none of the whole maps that the readers accept.
const ConfigMapT kUsersA = {{"a1", "1"}, {"a2", "2"}, {"a3", "3"}, {"a4", "4"}};
const ConfigMapT kUsersB = {{"b1", "1"}, {"b2", "2"}, {"b3", "3"}};

std::string Text(const ConfigMapT& map) {
  std::string text;
  for (const ConfigMapT::value_type& entry : map) text += entry.first + " = " + entry.second + "\n";
  return text;
}

TEST(ConfigurationConcurrency, ReadersSeeWholeMapsDuringLoadsAndRewrites) {
  CTempFolder folder;
  // a.config and b.config differ only in HttpPort, so a port of 1 or 2 shows the reader got one
  // whole httpd map.
  folder.Write(
      "a.config",
      "Auth.Users = users.config\nMarvik.Servers = servers.config\nWebServer.HttpPort = 1\n");
  folder.Write(
      "b.config",
      "Auth.Users = users.config\nMarvik.Servers = servers.config\nWebServer.HttpPort = 2\n");
  folder.Write("users.config", Text(kUsersA));
  folder.Write("servers.config", "main = h:1:u:p\n");
  CConfigurationManager manager;
  // All three maps are loaded before any reader starts; otherwise the first reads would see an
  // empty users map or no server and count as partial.
  manager.LoadHttpdConfig(folder.Path("a.config"));
  manager.LoadUsersConfig();
  manager.LoadServersConfig();

  // changedA is kUsersA after SetUserPassword sets a2 in odd rounds, the third state a reader may
  // see.
  ConfigMapT changedA = kUsersA;
  changedA["a2"] = "changed";
  const std::vector<ConfigMapT> wholeMaps = {kUsersA, kUsersB, changedA};

  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::atomic<long> reads{0};
  auto reader = [&] {
    while (!done.load()) {
      const ConfigMapT users = manager.GetUsers();
      if (std::find(wholeMaps.begin(), wholeMaps.end(), users) == wholeMaps.end()) ++partial;
      const std::string port = manager.GetHttpdSetting("WebServer.HttpPort");
      if (port != "1" && port != "2") ++partial;
      std::string label, connection;
      if (!manager.GetFirstMkServer(label, connection) || label.empty()) ++partial;
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);

  // round % 2 is 1 on odd rounds, so odd rounds load a.config and kUsersA and then rewrite a2 and
  // the server connection, while even rounds load b.config and kUsersB.
  for (int round = 0; round < 60; ++round) {
    manager.LoadHttpdConfig(folder.Path(round % 2 ? "a.config" : "b.config"));
    folder.Write("users.config", Text(round % 2 ? kUsersA : kUsersB));
    manager.LoadUsersConfig();
    manager.LoadServersConfig();
    if (round % 2) {
      manager.SetUserPassword(CCfgParameters("a2", "", "changed"));
      manager.SetServerConnection(CCfgParameters("", "", "main:h:2:u:p"));
    }
  }
  // Readers test done once per pass, so each finishes its current pass and stops; joining them
  // before reading the counters makes the totals final.
  done = true;
  for (std::thread& thread : readers) thread.join();

  EXPECT_EQ(0, partial.load());
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
