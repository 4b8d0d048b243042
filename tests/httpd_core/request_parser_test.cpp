// The request parser as one table of inputs: every input must give the same
// result, stop at the same byte and fill the same request whether it arrives
// whole, split in two at any offset, or one byte per call.
#include "httpd/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace httpd {
namespace {

// R stands for the parser's three-way answer: Complete is true, Bad is false and More is
// indeterminate.
enum class R { Complete, Bad, More };

// A Bad row whose expected version is 0.0 leaves the version unchecked in the whole-input test.
struct ParseCase {
  const char* name;
  std::string input;
  R result;
  // For Bad, the count includes the rejected byte. In "GE(T", for example, 3 covers the '('.
  std::size_t consumed;  // bytes taken before the result; 0 means all of them
  std::string method;
  std::string uri;
  int major;
  int minor;
  std::vector<CHeader> headers;
};

// kLine is 16 bytes, so the offsets of header cases start after it. In "stops after empty line",
// 16 + 2 = 18 bytes are consumed, and the second request line is never read.
const std::string kLine = "GET / HTTP/1.1\r\n";

std::vector<ParseCase> Cases() {
  // Bad rows record what the parser had stored before it failed. "blank inside target" keeps the
  // uri "/a" and consumes 8 bytes, ending on the 'b' where the version was expected. "no blank
  // after colon" consumes 16 + 3 = 19 bytes, with the header "X" already pushed and its value
  // empty. In the 16-bit row, 65537 mod 65536 gives major 1.
  return {
      {"minimal", kLine + "\r\n", R::Complete, 0, "GET", "/", 1, 1, {}},
      {"stops after empty line",
       kLine + "\r\nGET / HTTP/1.1\r\n",
       R::Complete,
       18,
       "GET",
       "/",
       1,
       1,
       {}},
      {"headers in order, repeats kept",
       kLine + "Host: a:80\r\nCookie: x\r\ncookie: y\r\n\r\n",
       R::Complete,
       0,
       "GET",
       "/",
       1,
       1,
       {{"Host", "a:80"}, {"Cookie", "x"}, {"cookie", "y"}}},
      {"lower-case version", "GET / http/1.1\r\n\r\n", R::Bad, 7, "GET", "/", 0, 0, {}},
      {"blank inside target", "GET /a b HTTP/1.1\r\n\r\n", R::Bad, 8, "GET", "/a", 0, 0, {}},
      {"empty line first", "\r\n" + kLine + "\r\n", R::Bad, 1, "", "", 0, 0, {}},
      {"blank first", " / HTTP/1.1\r\n\r\n", R::Bad, 1, "", "", 0, 0, {}},
      {"separator in method", "GE(T / HTTP/1.1\r\n\r\n", R::Bad, 3, "GE", "", 0, 0, {}},
      {"two blanks give empty uri", "GET  HTTP/1.1\r\n\r\n", R::Complete, 0, "GET", "", 1, 1, {}},
      {"high bytes in uri and value",
       "GET /\xc8 HTTP/1.1\r\nX: \xc8\r\n\r\n",
       R::Complete,
       0,
       "GET",
       "/\xc8",
       1,
       1,
       {{"X", "\xc8"}}},
      {"control byte in uri", "GET /\x7f HTTP/1.1\r\n\r\n", R::Bad, 6, "GET", "/", 0, 0, {}},
      {"second blank after colon",
       kLine + "X:  v\r\n\r\n",
       R::Complete,
       0,
       "GET",
       "/",
       1,
       1,
       {{"X", " v"}}},
      {"empty value", kLine + "X: \r\n\r\n", R::Complete, 0, "GET", "/", 1, 1, {{"X", ""}}},
      {"no blank after colon", kLine + "X:v\r\n\r\n", R::Bad, 19, "GET", "/", 1, 1, {{"X", ""}}},
      {"CR right after colon", kLine + "X:\r\n\r\n", R::Bad, 19, "GET", "/", 1, 1, {{"X", ""}}},
      {"continuation",
       kLine + "X: one\r\n two\r\n\r\n",
       R::Complete,
       0,
       "GET",
       "/",
       1,
       1,
       {{"X", "onetwo"}}},
      {"continuation skips blanks and tabs",
       kLine + "X: one\r\n \t two three\r\nY: z\r\n\r\n",
       R::Complete,
       0,
       "GET",
       "/",
       1,
       1,
       {{"X", "onetwo three"}, {"Y", "z"}}},
      {"blank-only continuation",
       kLine + "X: one\r\n   \r\n\r\n",
       R::Complete,
       0,
       "GET",
       "/",
       1,
       1,
       {{"X", "one"}}},
      {"continuation before any header", kLine + " x\r\n\r\n", R::Bad, 17, "GET", "/", 1, 1, {}},
      {"tab in value", kLine + "X: a\tb\r\n\r\n", R::Bad, 21, "GET", "/", 1, 1, {{"X", "a"}}},
      {"DEL in value", kLine + "X: a\x7f\r\n\r\n", R::Bad, 21, "GET", "/", 1, 1, {{"X", "a"}}},
      {"separator in name", kLine + "X(: a\r\n\r\n", R::Bad, 18, "GET", "/", 1, 1, {{"X", ""}}},
      {"high byte in name", kLine + "X\xc8: a\r\n\r\n", R::Bad, 18, "GET", "/", 1, 1, {{"X", ""}}},
      {"bare LF ends request line", "GET / HTTP/1.1\n\r\n", R::Bad, 15, "GET", "/", 1, 1, {}},
      {"CR without LF", kLine + "X: a\rb\r\n\r\n", R::Bad, 22, "GET", "/", 1, 1, {{"X", "a"}}},
      {"CR then other byte on the empty line", kLine + "\rX", R::Bad, 18, "GET", "/", 1, 1, {}},
      {"version without minor", "GET / HTTP/1.\r\n\r\n", R::Bad, 14, "GET", "/", 1, 0, {}},
      {"version without major", "GET / HTTP/.1\r\n\r\n", R::Bad, 12, "GET", "/", 0, 0, {}},
      {"letter after minor", "GET / HTTP/1.1x\r\n\r\n", R::Bad, 15, "GET", "/", 1, 1, {}},
      {"long version numbers", "GET / HTTP/10.25\r\n\r\n", R::Complete, 0, "GET", "/", 10, 25, {}},
      {"version wraps at 16 bits",
       "GET / HTTP/65537.1\r\n\r\n",
       R::Complete,
       0,
       "GET",
       "/",
       1,
       1,
       {}},
      {"incomplete headers", kLine + "Host: x\r\n", R::More, 0, "GET", "/", 1, 1, {{"Host", "x"}}},
      {"nothing yet", "", R::More, 0, "", "", 0, 0, {}},
  };
}

// The defaults, More with nothing consumed, are the outcome for empty input, as the "nothing yet"
// row expects.
struct Outcome {
  R result = R::More;
  std::size_t consumed = 0;
  CRequest request;
};

// The condition t holds only for true and !t only for false, so indeterminate falls through to
// More.
R ToR(boost::tribool t) { return t ? R::Complete : (!t ? R::Bad : R::More); }

// Feeds the input in pieces that end at the given offsets (the end is implied).
Outcome Feed(const std::string& input, const std::vector<std::size_t>& cuts) {
  Outcome out;
  // Each Feed gets a fresh parser, so no state carries over between runs.
  CRequestParser parser;
  std::size_t from = 0;
  // The end of the input is appended as the last cut. A cut at 0 or at input.size() therefore
  // produces an empty piece, which the parser must answer with More.
  std::vector<std::size_t> ends = cuts;
  ends.push_back(input.size());
  for (std::size_t end : ends) {
    // The pointers index into input itself, so next - input.data() is an absolute offset whichever
    // piece decided.
    auto [result, next] = parser.Parse(out.request, input.data() + from, input.data() + end);
    out.consumed = static_cast<std::size_t>(next - input.data());
    out.result = ToR(result);
    // Pieces after a decision are never fed. On More, consumed ends equal to input.size().
    if (out.result != R::More) return out;
    from = end;
  }
  return out;
}

void ExpectSame(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.consumed, b.consumed);
  EXPECT_EQ(a.request.method, b.request.method);
  EXPECT_EQ(a.request.uri, b.request.uri);
  EXPECT_EQ(a.request.http_version_major, b.request.http_version_major);
  EXPECT_EQ(a.request.http_version_minor, b.request.http_version_minor);
  // ASSERT stops the test before the loop could index past the shorter header list.
  ASSERT_EQ(a.request.headers.size(), b.request.headers.size());
  for (std::size_t i = 0; i < a.request.headers.size(); ++i) {
    EXPECT_EQ(a.request.headers[i].name, b.request.headers[i].name);
    EXPECT_EQ(a.request.headers[i].value, b.request.headers[i].value);
  }
}

TEST(RequestParser, TableWholeInput) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Outcome out = Feed(c.input, {});
    EXPECT_EQ(out.result, c.result);
    // A consumed value of 0 in the table means the whole input.
    EXPECT_EQ(out.consumed, c.consumed ? c.consumed : c.input.size());
    EXPECT_EQ(out.request.method, c.method);
    EXPECT_EQ(out.request.uri, c.uri);
    if (c.result != R::Bad || c.major || c.minor) {
      EXPECT_EQ(out.request.http_version_major, c.major);
      EXPECT_EQ(out.request.http_version_minor, c.minor);
    }
    ASSERT_EQ(out.request.headers.size(), c.headers.size());
    for (std::size_t i = 0; i < c.headers.size(); ++i) {
      EXPECT_EQ(out.request.headers[i].name, c.headers[i].name);
      EXPECT_EQ(out.request.headers[i].value, c.headers[i].value);
    }
  }
}

TEST(RequestParser, TableSplitAtEveryOffset) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Outcome whole = Feed(c.input, {});
    // The inclusive bound lets the cut fall at 0 or at size, which leaves the first or the second
    // piece empty.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      SCOPED_TRACE(cut);
      ExpectSame(Feed(c.input, {cut}), whole);
    }
  }
}

TEST(RequestParser, TableOneBytePerCall) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    CRequest request;
    CRequestParser parser;
    std::size_t decided = 0;
    boost::tribool last = boost::indeterminate;
    // The loop stops as soon as the answer is no longer indeterminate, so decided counts the bytes
    // up to and including the deciding one.
    for (std::size_t i = 0; i < c.input.size() && boost::indeterminate(last); ++i) {
      last = parser.Consume(request, c.input[i]);
      decided = i + 1;
    }
    EXPECT_EQ(ToR(last), c.result);
    if (c.result != R::More) {
      EXPECT_EQ(decided, c.consumed ? c.consumed : c.input.size());
    }
    // On More, every byte was fed, so the consumed count is input.size() to match Feed.
    Outcome bytewise{ToR(last), c.result == R::More ? c.input.size() : decided, request};
    ExpectSame(bytewise, Feed(c.input, {}));
  }
}

TEST(RequestParser, SizeLimitAnswersBad) {
  const std::size_t limit = CRequestParser::kMaxRequestSize;
  const std::string head = "GET / HTTP/1.1\r\nX: ";
  const std::string tail = "\r\n\r\n";
  // The head is 19 bytes and the tail 4, and the 'a's fill the rest, so the request is exactly
  // limit bytes long.
  const std::string atLimit = head + std::string(limit - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(atLimit.size(), limit);

  // Exactly at the limit is complete, also across a reset and a second request.
  CRequestParser parser;
  // Resetting between rounds and passing both times shows that the size count does not build up
  // across Reset on one parser.
  for (int round = 0; round < 2; ++round) {
    CRequest request;
    parser.Reset();
    auto [result, next] = parser.Parse(request, atLimit.begin(), atLimit.end());
    EXPECT_TRUE(result);
    EXPECT_TRUE(next == atLimit.end());
  }

  // One byte more is bad at the first byte over the limit, however it is split.
  const std::string over = head + std::string(limit - head.size() - tail.size() + 1, 'a') + tail;
  // The cuts fall before, at and after the limit. A consumed count of limit + 1 means the byte at
  // index limit is the rejected one, wherever the input is split.
  for (std::size_t cut : {std::size_t{1}, limit - 1, limit, limit + 1}) {
    const Outcome out = Feed(over, {cut});
    EXPECT_EQ(out.result, R::Bad);
    EXPECT_EQ(out.consumed, limit + 1);
  }

  // Endless continuation blanks add nothing to the request but still count.
  const std::string blanks = head + "a\r\n" + std::string(limit, ' ');
  EXPECT_EQ(Feed(blanks, {}).result, R::Bad);
}

}  // namespace
}  // namespace httpd
