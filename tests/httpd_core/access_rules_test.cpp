// Extensions, public pages and ".forbidden" markers on a small document tree.
#include "httpd/access_rules.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>

#include <random>
#include <string>

namespace httpd {
namespace {

namespace fs = boost::filesystem;

TEST(AccessRules, GetExtension) {
  const struct {
    const char* path;
    const char* extension;
  } table[] = {
      {"/a/b/index.html", "html"},
      {"a.tar.gz", "gz"},
      {"/x/.htaccess", "htaccess"},
      {"/x/name.", "."},
      {"/x/a..b", "b"},
      {"/x/...", "."},
      {"/x/noext", ""},
      {"/x.d/noext", ""},
      {"C:\\root\\x.d\\page.DYN", "DYN"},
      {"", ""},
      {"/x/", ""},
  };
  // GetExtension takes the text after the last dot of the last path part, with either slash as
  // separator. A trailing dot gives ".", and a dot only in a folder name gives "".
  for (const auto& t : table) EXPECT_EQ(GetExtension(t.path), t.extension) << t.path;
}

// The gate's way back after a login from the query stays on this server.
TEST(AccessRules, SameSiteLocation) {
  const struct {
    const char* uri;
    const char* location;
  } table[] = {
      {"/webclient.html?u=a&p=b", "/webclient.html"},
      {"/sub/page.html", "/sub/page.html"},
      {"/", "/"},
      {"//evil.example/x.html?u=a&p=b", "/evil.example/x.html"},
      {"///evil.example/x.html", "/evil.example/x.html"},
      {"/\\evil.example/x.html", "/evil.example/x.html"},
      {"\\/evil.example/x.html", "/evil.example/x.html"},
      {"/a//b.html", "/a//b.html"},  // only the leading run names a host
      {"/%2F%2Fx.html", "/%2F%2Fx.html"},
  };
  // The query is dropped, and a leading run of slashes or backslashes becomes one slash. Encoded
  // slashes stay as sent.
  for (const auto& t : table) EXPECT_EQ(SameSiteLocation(t.uri), t.location) << t.uri;
}

TEST(AccessRules, ExtensionClassesAndPublicPages) {
  // htm, html, dyn and lua match in any case. Only dyn and lua count as dynamic, and longer or
  // shorter spellings such as html5, dy or dyns do not match.
  for (const char* e : {"htm", "html", "HTML", "Htm", "dyn", "DYN", "lua", "LuA"}) {
    EXPECT_TRUE(IsProtectedExtension(e)) << e;
  }
  for (const char* e : {"", "css", "js", "png", "html5", "dy", "txt"})
    EXPECT_FALSE(IsProtectedExtension(e)) << e;
  for (const char* e : {"dyn", "Dyn", "lua", "LUA"}) EXPECT_TRUE(IsDynamicExtension(e)) << e;
  for (const char* e : {"html", "htm", "dyns", ""}) EXPECT_FALSE(IsDynamicExtension(e)) << e;

  // Public pages match exactly, except that either separator is accepted. The path must start at
  // the root, keep the case and have no trailing slash, and /logout.html is public while
  // /logout.dyn is not.
  for (const char* p : {"/index.html", "\\index.html", "/login.dyn", "/login.html", "/logout.html",
                        "/ping.dyn", "/notauthorized.html"}) {
    EXPECT_TRUE(IsPublicPage(p)) << p;
  }
  for (const char* p : {"/INDEX.html", "/sub/ping.dyn", "/logout.dyn", "/webclient.html",
                        "index.html", "/index.html/"}) {
    EXPECT_FALSE(IsPublicPage(p)) << p;
  }
  EXPECT_TRUE(PathEquals("\\a/b", "/a\\b"));
  EXPECT_FALSE(PathEquals("/a", "/a/"));
}

class ForbiddenTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own tree under the temp folder, named with a random number. It holds
    // index.html at the root, a .forbidden file in sub and a folder named .forbidden under open,
    // and TearDown removes all of it.
    m_root = fs::temp_directory_path() / ("httpd-core-" + std::to_string(std::random_device()()));
    for (const char* dir : {"sub/deeper", "open/.forbidden", "other"})
      fs::create_directories(m_root / dir);
    for (const char* file : {"index.html", "sub/.forbidden", "sub/page.html", "open/page.html"}) {
      fs::ofstream(m_root / file) << "x";
    }
  }
  void TearDown() override { fs::remove_all(m_root); }

  std::string Root() const { return m_root.string(); }
  fs::path m_root;
};

TEST_F(ForbiddenTree, MarkersCloseTheirSubtreeOnly) {
  const struct {
    const char* urlPath;
    bool forbidden;
  } table[] = {
      {"/index.html", false},
      {"/sub/page.html", true},
      {"/sub/deeper/x.html", true},
      {"/sub", true},  // the directory itself is checked
      {"/subway.html", false},
      {"/open/page.html", false},  // a directory named ".forbidden" is no marker
      {"/other/index.html", false},
      {"/missing/x.html", false},
      {"//sub/page.html", true},  // repeated separators change nothing
      {"\\sub\\page.html", true},
  };
  // A marker closes its folder and everything below it. /subway.html stays open although its name
  // starts with the folder's name.
  for (const auto& t : table)
    EXPECT_EQ(IsForbiddenPath(t.urlPath, Root()), t.forbidden) << t.urlPath;

  std::string marker;
  // The optional out parameter receives the path of the marker that closed the page.
  ASSERT_TRUE(IsForbiddenPath("/sub/page.html", Root(), &marker));
  // The expected path is made with the platform's separators, so the comparison does not depend on
  // slash style.
  EXPECT_EQ(fs::path(marker), (m_root / "sub" / ".forbidden").make_preferred());
}

TEST_F(ForbiddenTree, MarkerInTheRootClosesEverything) {
  // An empty marker at the root forbids even the public pages and the root itself.
  fs::ofstream(m_root / ".forbidden") << "";
  for (const char* p :
       {"/index.html", "/login.dyn", "/ping.dyn", "/other/index.html", "//index.html", "/"}) {
    EXPECT_TRUE(IsForbiddenPath(p, Root())) << p;
  }
}

TEST_F(ForbiddenTree, MissingRootForbidsNothing) {
  fs::ofstream(m_root / ".forbidden") << "";
  // Here the marker lies in the parent of the given root. A root that is absent, or that is a
  // file, forbids nothing.
  EXPECT_FALSE(IsForbiddenPath("/index.html", (m_root / "absent").string()));
  EXPECT_FALSE(IsForbiddenPath("/index.html", (m_root / "index.html").string()));
}

}  // namespace
}  // namespace httpd
