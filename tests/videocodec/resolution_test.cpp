/*
 * Checks the resolution helpers by table: ParseResolution maps the five names to 0 through 4 in
 * any letter case, and any other text, whether padded, partial, non-ASCII or carrying a NUL, to 1;
 * GetResolutionSize gives sizes for indices 0 to 3 and 0 x 0 for any other index.
 */
#include "videocodec/resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using videocodec::GetResolutionSize;
using videocodec::ParseResolution;

TEST(Resolution, ParseResolutionIgnoresCaseAndFallsBackToCif) {
  const struct {
    std::string name;
    int expected;
  } cases[] = {
      {"QCIF", 0},
      {"qcif", 0},
      {"Qcif", 0},
      {"CIF", 1},
      {"cif", 1},
      {"4CIF", 2},
      {"4cif", 2},
      {"FULLHD", 3},
      {"FullHD", 3},
      {"ORIGINAL", 4},
      {"original", 4},
      {"", 1},
      {"VGA", 1},
      {" QCIF", 1},
      {"QCIF ", 1},
      {"4 CIF", 1},
      {"FULL HD", 1},
      {"ORIGINALS", 1},
      {"QCI", 1},
      {"0", 1},
      {"4", 1},
      {"\xE9QCIF", 1},
      {std::string("QCIF\0", 5), 1},
  };
  // The quotes around the streamed name show leading or trailing spaces when a case fails.
  for (const auto& c : cases)
    EXPECT_EQ(ParseResolution(c.name), c.expected) << '"' << c.name << '"';
}

TEST(Resolution, GetResolutionSizeWalksTheTable) {
  const struct {
    int index;
    std::pair<int, int> size;
  } cases[] = {
      {0, {176, 144}}, {1, {352, 288}}, {2, {704, 576}}, {3, {1920, 1200}},
      {4, {0, 0}},     {5, {0, 0}},     {-1, {0, 0}},    {1 << 30, {0, 0}},
  };
  // Index 4 stands for "original" yet has no fixed size, so it answers {0, 0} like an index out of
  // range.
  for (const auto& c : cases) EXPECT_EQ(GetResolutionSize(c.index), c.size) << c.index;
}
