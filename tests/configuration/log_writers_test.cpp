/*
 * Tests WriteEventLog and WriteTraceLog as seen through CLogCapture. Events are stored as the bare
 * message, while each trace line gets a local time stamp and the program name in front. Concurrent
 * writers each produce whole entries. A capture installs itself as the sink and, when destroyed,
 * restores the one before it.
 */
#include "configuration/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <iterator>
#include <thread>

namespace {

using ::testing::MatchesRegex;

TEST(LogWriters, EventIsTheBareMessageInOnePiece) {
  CLogCapture capture;
  const std::string description = "\tAdapter name: {1}\n\tMtu: 1500\n";
  WriteEventLog(description);
  // An empty message is still recorded as an event.
  WriteEventLog("");
  EXPECT_EQ((std::vector<std::string>{description, ""}), capture.Events());
  EXPECT_TRUE(capture.Traces().empty());
}

TEST(LogWriters, TraceLineCarriesLocalTimeAndProgramName) {
  CLogCapture capture;
  WriteTraceLog("Marvik Server Initialized.");
  ASSERT_EQ(1u, capture.Traces().size());
  // gtest's regular expressions on Windows know no repetition counts.
  const std::string line = capture.Traces()[0];
  // The line reads as year-month-day, hour:minute:second, then ": ", the program name, ": " and
  // the message with a newline; each digit is matched separately.
  EXPECT_THAT(line, MatchesRegex("\\d\\d\\d\\d-\\w\\w\\w-\\d\\d \\d\\d:\\d\\d:\\d\\d: Mirovane: "
                                 "Marvik Server Initialized\\.\n"));
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Characters 5 to 7 follow "YYYY-" and must be an English month abbreviation.
  EXPECT_NE(std::end(months), std::find(std::begin(months), std::end(months), line.substr(5, 3)));
  EXPECT_TRUE(capture.Events().empty());
}

TEST(LogWriters, ConcurrentWritersNeverInterleave) {
  CLogCapture capture;
  // Messages of 300 characters, so an interleaved write would show up as a mix of a and b.
  const std::string first(300, 'a');
  const std::string second(300, 'b');
  const int perThread = 200;
  auto writeMany = [perThread](const std::string& message) {
    for (int i = 0; i < perThread; ++i) {
      WriteEventLog(message);
      WriteTraceLog(message);
    }
  };
  std::thread one(writeMany, first);
  std::thread two(writeMany, second);
  one.join();
  two.join();

  const std::vector<std::string> events = capture.Events();
  // Two threads times 200 writes give 400 events, and 400 traces below.
  ASSERT_EQ(2u * perThread, events.size());
  EXPECT_EQ(perThread, std::count(events.begin(), events.end(), first));
  EXPECT_EQ(perThread, std::count(events.begin(), events.end(), second));
  const std::vector<std::string> traces = capture.Traces();
  ASSERT_EQ(2u * perThread, traces.size());
  for (const std::string& line : traces) {
    const std::string::size_type tail = line.find(": Mirovane: ");
    ASSERT_NE(std::string::npos, tail);
    // 12 is the length of the separator found on the line above, so message is the text after it,
    // with its newline.
    const std::string message = line.substr(tail + 12);
    EXPECT_TRUE(message == first + "\n" || message == second + "\n") << line;
  }
}

// Each capture saw only its own message, so the inner one neither passed entries on to the outer
// nor stayed installed after its scope ended.
TEST(LogWriters, CaptureRestoresThePreviousSink) {
  CLogCapture outer;
  {
    CLogCapture inner;
    WriteEventLog("inner");
    EXPECT_EQ(std::vector<std::string>{"inner"}, inner.Events());
  }
  WriteEventLog("outer");
  EXPECT_EQ(std::vector<std::string>{"outer"}, outer.Events());
}

}  // namespace
