/*
 * Checks FormatTraceLine: year, short month name, zero-padded day and time, then program name,
 * message and newline, even for an empty message.
 */
#include "configuration/trace_line.h"

#include <gtest/gtest.h>

namespace {

TEST(TraceLine, StampsProgramAndMessage) {
  EXPECT_EQ("2010-Jan-05 13:45:12: Mirovane: Marvik Server Initialized.\n",
            configuration::FormatTraceLine({2010, 1, 5, 13, 45, 12}, "Marvik Server Initialized."));
  EXPECT_EQ("2026-Dec-31 00:00:09: Mirovane: \n",
            configuration::FormatTraceLine({2026, 12, 31, 0, 0, 9}, ""));
}

}  // namespace
