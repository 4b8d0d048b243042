// Program_options, Regex, Filesystem and Date_time, each doing the job the program needs of it.
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>
#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace po = boost::program_options;
namespace fs = boost::filesystem;

TEST(BoostProgramOptions, ParsesAConfigText) {
  std::istringstream text("[WebServer]\nHttpPort = 8080\n# comment\nServerAddress=auto\n");
  po::options_description desc;
  desc.add_options()("WebServer.HttpPort", po::value<std::string>())("WebServer.ServerAddress",
                                                                     po::value<std::string>());
  po::variables_map vm;
  // Keys under a section header are named section.key, which is why both options are declared with
  // the WebServer prefix. The comment line and the spaces around the equals sign are dropped.
  po::store(po::parse_config_file(text, desc), vm);
  EXPECT_EQ(vm["WebServer.HttpPort"].as<std::string>(), "8080");
  EXPECT_EQ(vm["WebServer.ServerAddress"].as<std::string>(), "auto");
}

TEST(BoostRegex, RecognisesIPv4) {
  // Each group takes one to three digits, and the anchors require exactly four dotted groups, so a
  // three-part value fails.
  const boost::regex ipv4(R"(^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$)");
  EXPECT_TRUE(boost::regex_match(std::string("192.168.0.1"), ipv4));
  EXPECT_FALSE(boost::regex_match(std::string("example.com"), ipv4));
  EXPECT_FALSE(boost::regex_match(std::string("1.2.3"), ipv4));
}

TEST(BoostFilesystem, CopiesStatsAndRemoves) {
  // The unique path gives a new, empty directory, so the copy below starts with no earlier file of
  // that name.
  const fs::path dir = fs::temp_directory_path() / fs::unique_path("mirovane-%%%%%%%%");
  ASSERT_TRUE(fs::create_directories(dir));
  const fs::path a = dir / "a.txt", b = dir / "a.txt-old";
  { std::ofstream(a.string()) << "abc"; }
  fs::copy_file(a, b, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(fs::is_regular_file(b));
  EXPECT_EQ(fs::file_size(b), 3u);
  EXPECT_EQ(b.filename().string(), "a.txt-old");
  fs::remove_all(dir);
  EXPECT_FALSE(fs::exists(dir));
}

TEST(BoostDateTime, MonthArithmeticSnapsToMonthEnd) {
  using namespace boost::gregorian;
  // A month added to the last day of a month gives the last day of the next month. The 31st
  // becomes the 28th, or the 29th in a leap year, and the 30th of a 30-day month becomes the 31st.
  EXPECT_EQ(date(2026, Jan, 31) + months(1), date(2026, Feb, 28));
  EXPECT_EQ(date(2028, Jan, 31) + months(1), date(2028, Feb, 29));
  EXPECT_EQ(date(2026, Apr, 30) + months(1), date(2026, May, 31));
}
