// What the command line asks for: the switches of the program, found the way the
// module walks the line, without doing any of it.
#pragma once

#include <string>

enum class ECommandT {
  Run,  // no switch that ends the process
  About,
  Register,
  UnregServer,
  RegServer,
  UnregServerPerUser,
  RegServerPerUser,
  Service,
};

struct CCommandLineAction {
  ECommandT command = ECommandT::Run;
  // Set by "Config" (the last one on the line wins), whatever the command.
  bool hasConfigPath = false;
  std::wstring configPath;
};

// Switches follow '-' or '/' anywhere on the line, end at a blank, a tab or the
// end, and are matched whole without regard to case. "About" and "Register" act
// in the order of the line; then the first of the four server switches; then
// "Service". "Config" takes the rest of the line after the blank that ends it,
// less one pair of enclosing double quotes.
CCommandLineAction ScanCommandLine(const wchar_t* line);
