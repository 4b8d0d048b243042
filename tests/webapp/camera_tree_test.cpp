// The camera tree: its exact text, the node counter, escaping and the layouts file.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "httpd/camera_tree.h"
#include "httpd/request_handler.h"
#include "httpd/session.h"
#include "webapp_fixture.h"

using namespace httpd;

namespace {

class CameraTree : public ::testing::Test {
 protected:
  // The layouts file is removed before each test, so a tree is built without it unless the test
  // writes one; TearDown removes it again for the next test.
  void SetUp() override {
    m_Fixture = &LoadWebappFixture();
    std::remove(m_Fixture->layoutsFile.c_str());
  }
  void TearDown() override { std::remove(m_Fixture->layoutsFile.c_str()); }

  // read_json throws on malformed text, so a test that parses the tree also proves the text is
  // valid JSON.
  static boost::property_tree::ptree Parse(const std::string& text) {
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
  }

  const CWebappFixture* m_Fixture = nullptr;
};

TEST_F(CameraTree, WholeTextOfOneCameraWithoutLayoutsFile) {
  // The counter is read before the call, and the camid must be one more: a counter of 7 gives
  // "camera-id-8".
  const int next = g_CameraNodeCounter + 1;
  // The camera URL shows %5c where PercentEncodeChar replaces a backslash, and the trailing {}
  // stands where the layouts node would go without a layouts file.
  EXPECT_EQ(
      "{\"attr\": { \"id\":\"root\", \"rel\":\"root\" }, \"data\":\"Console Root\", "
      "\"state\":\"open\", \"children\" : [{"
      "\"attr\" : { \"id\":\"servers\", \"name\":\"servers\" }, \"data\":\"Servers\", "
      "\"state\":\"open\", \"children\" : [{"
      "\"attr\" : { \"id\":\"server\", \"name\":\"server\" }, \"data\":\"main\", "
      "\"state\":\"open\", \"children\" : [{"
      "\"attr\" : { \"id\":\"camera\", \"name\":\"camera\", \"camid\":\"camera-id-" +
          std::to_string(next) +
          "\", \"camurl\":\"/live-video-frame.dyn?device={S1%5cx-D3}\" }, "
          "\"data\":\"Back door \xC3\xA9\"}\n]}]},{}]}",
      GetDevTree("guard"));
}

TEST_F(CameraTree, NodeNumbersKeepCountingAcrossTrees) {
  const int first = g_CameraNodeCounter + 1;
  // Two trees of two cameras each: camera c of tree t must carry first + t * 2 + c, so a first of
  // 5 gives 5, 6 and then 7, 8, and the numbering does not restart with a new tree.
  for (int tree = 0; tree < 2; ++tree) {
    const std::string text = GetDevTree("operator");
    for (int camera = 0; camera < 2; ++camera) {
      const std::string camid =
          "\"camid\":\"camera-id-" + std::to_string(first + tree * 2 + camera) + "\"";
      EXPECT_NE(std::string::npos, text.find(camid)) << camid << " in " << text;
    }
  }
}

TEST_F(CameraTree, NamesWithQuotesAndTheShippedLayoutsGiveValidJson) {
  // With the shipped layouts written, the root's second child becomes the layouts node, which must
  // hold 5 entries.
  WriteWholeFile(m_Fixture->layoutsFile, ReadWebrootFile("lib/js/initial-tree-layouts.json"));
  const auto tree = Parse(GetDevTree("operator"));
  const auto& children = tree.get_child("children");
  ASSERT_EQ(2u, children.size());
  const auto& servers = children.front().second;
  const auto& cameras = servers.get_child("children").front().second.get_child("children");
  ASSERT_EQ(2u, cameras.size());
  // The quotes in the name survive only if GetDevTree escapes them; read_json turns them back into
  // plain quotes.
  EXPECT_EQ("Car park \"North\"", cameras.back().second.get<std::string>("data"));
  EXPECT_EQ("/live-video-frame.dyn?device={S1-D2}",
            cameras.back().second.get<std::string>("attr.camurl"));
  const auto& layouts = children.back().second;
  EXPECT_EQ("layouts", layouts.get<std::string>("attr.id"));
  EXPECT_EQ(5u, layouts.get_child("children").size());
}

TEST_F(CameraTree, UserWithoutCamerasGetsAnEmptyServer) {
  const std::string text = GetDevTree("lonely");
  // A user with no cameras still gets the server node, with an empty children array; in the
  // one-camera text a newline follows each camera entry, so none may appear here.
  EXPECT_NE(std::string::npos,
            text.find("\"data\":\"main\", \"state\":\"open\", \"children\" : []"));
  EXPECT_EQ(std::string::npos, text.find('\n'));
  EXPECT_NO_THROW(Parse(text));
}

TEST(PercentEncodeChar, ReplacesEveryOccurrence) {
  struct {
    const wchar_t* character;
    const wchar_t* text;
    int count;
    const wchar_t* result;
  } const cases[] = {
      {L"\\", L"{a\\b-c\\}", 2, L"{a%5cb-c%5c}"},
      {L"\\", L"{ab-c}", 0, L"{ab-c}"},
      {L"\\", L"\\\\", 2, L"%5c%5c"},
      {L"\"", L"a\"", 1, L"a%22"},
      {L"\x00e9", L"\x00e9", 1, L"%e9"},
      {L"\x0101", L"x\x0101", 1, L"x%101"},
  };
  // PercentEncodeChar edits text in place and returns the number of replacements; the code is
  // lowercase hex with no padding, so U+0101 becomes %101.
  for (const auto& c : cases) {
    std::wstring text = c.text;
    EXPECT_EQ(c.count, PercentEncodeChar(c.character, text));
    EXPECT_EQ(std::wstring(c.result), text);
  }
}

TEST(WideToUtf8, ConvertsAndKeepsEmptyTexts) {
  EXPECT_EQ("", WideToUtf8(L""));
  EXPECT_EQ("Cam \xE2\x82\xAC 1", WideToUtf8(L"Cam \x20AC 1"));
}

TEST_F(CameraTree, CommandNeedsASignedInUser) {
  CRequestHandler handler;
  // Without a Cookie header the command is refused; with a live session's WSID it returns the
  // tree, whose quotes are escaped once more inside the reply.
  EXPECT_EQ(CReply::unauthorized, handler.ExecuteJsonCommand({}, "getdevtree", {}).status);
  const auto session = session::CreateSession("operator", session::NewSessionId());
  const CReply reply =
      handler.ExecuteJsonCommand({CHeader{"Cookie", "WSID=" + session->GetId()}}, "getdevtree", {});
  session::DestroySession(session);
  EXPECT_EQ(CReply::ok, reply.status);
  EXPECT_EQ(0u, reply.content.rfind("{\"attr\": { \"id\":\"root\"", 0));
  EXPECT_NE(std::string::npos, reply.content.find("Car park \\\"North\\\""));
}

}  // namespace
