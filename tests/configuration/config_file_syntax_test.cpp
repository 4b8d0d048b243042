#include "configuration/config_file_syntax.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {
TEST(ConfigFileSyntax, Placeholder) {}
}
