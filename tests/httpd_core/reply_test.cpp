// Replies as they go on the wire, byte for byte.
#include "httpd/mime_types.h"
#include "httpd/reply.h"

#include <gtest/gtest.h>

#include <string>

namespace httpd {
namespace {

// ToBuffers' pieces are concatenated into one string. Gather must then yield exactly the same
// bytes. Gather writes its header text into the caller's head string, so head has to outlive the
// buffers Gather returns; both live until this function returns.
std::string Wire(const CReply& reply) {
  std::string out;
  for (const auto& b : CReply::ToBuffers(reply)) {
    out.append(static_cast<const char*>(b.data()), b.size());
  }
  // The connection sends the same bytes gathered into two buffers.
  std::string head, gathered;
  for (const auto& b : CReply::Gather(reply, head)) {
    gathered.append(static_cast<const char*>(b.data()), b.size());
  }
  EXPECT_EQ(gathered, out);
  return out;
}

// These pages set the Content-Length values below: 85 for 404 and 109 for 500, both checked at the
// end of StockRepliesOnTheWire. The 302 page is 101 bytes, which is the length used in Redirects.
const std::string kPage404 =
    "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>";
const std::string kPage500 =
    "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server "
    "Error</h1></body></html>";
const std::string kPage302 =
    "<html><head><title>Moved Temporarily</title></head><body><h1>302 Moved "
    "Temporarily</h1></body></html>";

TEST(Reply, StockRepliesOnTheWire) {
  struct Case {
    int status;
    std::string message;
    std::string wire;
  };
  // The 204 page is 84 bytes. For 404 with the message "gone", the 15 bytes of "<div>gone</div>"
  // follow the page, so Content-Length is 85 + 15 = 100.
  const Case cases[] = {
      {404, "",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 85\r\nContent-Type: text/html; "
       "charset=utf-8\r\n\r\n" +
           kPage404},
      // An unknown status keeps its number but gets the 500 texts.
      {418, "",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 109\r\n"
       "Content-Type: text/html; charset=utf-8\r\n\r\n" +
           kPage500},
      {204, "",
       "HTTP/1.1 204 No Content\r\nContent-Length: 84\r\nContent-Type: text/html; "
       "charset=utf-8\r\n\r\n"
       "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body></html>"},
      {404, "gone",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\nContent-Type: text/html; "
       "charset=utf-8\r\n\r\n" +
           kPage404 + "<div>gone</div>"},
  };
  // Every stock reply carries exactly two headers, Content-Length and then Content-Type. The
  // status field keeps the number that was asked for even when the texts fall back to the 500
  // ones, as with 418.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const CReply reply = CReply::StockReply(static_cast<CReply::EStatusT>(c.status), c.message);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers.size(), 2u);
    EXPECT_EQ(Wire(reply), c.wire);
  }
  EXPECT_EQ(kPage404.size(), 85u);
  EXPECT_EQ(kPage500.size(), 109u);
}

// The reason phrase is checked in both the status line and the page title. The heading has its own
// column because it need not be the number followed by the reason, as the 204 row shows.
TEST(Reply, EveryStatusLineAndPage) {
  const struct {
    int status;
    const char* reason;
    const char* heading;
  } table[] = {
      {200, "OK", "200 OK"},
      {201, "Created", "201 Created"},
      {202, "Accepted", "202 Accepted"},
      {204, "No Content", "204 Content"},
      {300, "Multiple Choices", "300 Multiple Choices"},
      {301, "Moved Permanently", "301 Moved Permanently"},
      {302, "Moved Temporarily", "302 Moved Temporarily"},
      {304, "Not Modified", "304 Not Modified"},
      {400, "Bad Request", "400 Bad Request"},
      {401, "Unauthorized", "401 Unauthorized"},
      {403, "Forbidden", "403 Forbidden"},
      {404, "Not Found", "404 Not Found"},
      {500, "Internal Server Error", "500 Internal Server Error"},
      {501, "Not Implemented", "501 Not Implemented"},
      {502, "Bad Gateway", "502 Bad Gateway"},
      {503, "Service Unavailable", "503 Service Unavailable"},
  };
  for (const auto& t : table) {
    const auto s = static_cast<CReply::EStatusT>(t.status);
    EXPECT_EQ(CReply::StatusLine(s),
              "HTTP/1.1 " + std::to_string(t.status) + " " + t.reason + "\r\n");
    EXPECT_EQ(CReply::StockContent(s), std::string("<html><head><title>") + t.reason +
                                           "</title></head><body><h1>" + t.heading +
                                           "</h1></body></html>");
  }
  // The none status gives an empty status line but still the 500 page.
  EXPECT_EQ(CReply::StatusLine(CReply::none), "");
  EXPECT_EQ(CReply::StockContent(CReply::none), kPage500);
}

// Redirect puts Location ahead of the two stock headers. An optional cookie becomes a Set-Cookie
// header after them, just before the blank line.
TEST(Reply, Redirects) {
  const std::string head =
      "HTTP/1.1 302 Moved Temporarily\r\nLocation: /notauthorized.html\r\n"
      "Content-Length: 101\r\nContent-Type: text/html; charset=utf-8\r\n";
  EXPECT_EQ(Wire(CReply::Redirect("/notauthorized.html")), head + "\r\n" + kPage302);
  EXPECT_EQ(Wire(CReply::Redirect("/notauthorized.html", "WSID=X; path=/")),
            head + "Set-Cookie: WSID=X; path=/\r\n\r\n" + kPage302);
}

// A reply with no status and no headers puts only its body on the wire. When content is set, it
// replaces the body entirely. The explicit length of 4 keeps the NUL byte in the expected string.
TEST(Reply, LayoutOfContentBodyAndHeaders) {
  CReply part;  // a stream part: no status line, no headers, just the body
  part.body = {0xff, 0xd8, 0x00, 0xd9};
  EXPECT_EQ(Wire(part), std::string("\xff\xd8\0\xd9", 4));

  part.content = "text wins";
  EXPECT_EQ(Wire(part), "text wins");

  CReply bare;
  bare.status = CReply::ok;
  // With a status but no headers, the status line is written with no blank line after it.
  EXPECT_EQ(Wire(bare), "HTTP/1.1 200 OK\r\n");

  // An empty header name is skipped whole; the blank line still ends the block.
  bare.headers = {{"", "ignored"}, {"X", ""}};
  // A header with an empty value is still written, as "X: ".
  EXPECT_EQ(Wire(bare), "HTTP/1.1 200 OK\r\nX: \r\n\r\n");

  // Gathered, not copied: the buffers point into the reply itself.
  const auto buffers = CReply::ToBuffers(part);
  // The last buffer points at part.content's own storage, so the reply must stay alive and
  // unchanged while its buffers are sent.
  EXPECT_EQ(buffers.back().data(), part.content.data());
}

// Only exact lower-case extensions without a dot are matched. Anything else, including upper case,
// "jpeg", the empty string and ".jpg", falls back to text/plain.
TEST(Reply, MimeTypes) {
  const struct {
    const char* extension;
    const char* type;
  } table[] = {
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"css", "text/css"},
      {"js", "application/x-javascript"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain"},
      {"JPG", "text/plain"},
      {"HTML", "text/plain"},
      {"jpeg", "text/plain"},
      {"", "text/plain"},
      {".jpg", "text/plain"},
  };
  for (const auto& t : table) EXPECT_EQ(GetMimeType(t.extension), t.type) << t.extension;
}

}  // namespace
}  // namespace httpd
