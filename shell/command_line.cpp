#include "shell/command_line.h"

#include <windows.h>

#include <cstddef>
#include <iterator>

namespace {

constexpr bool IsSwitchMark(wchar_t c) { return c == L'-' || c == L'/'; }
constexpr bool IsWordEnd(wchar_t c) { return c == L'\0' || c == L' ' || c == L'\t'; }

struct SwitchName {
  const wchar_t* name;
  ECommandT command;
};

// The platform's server switches, in the order they are checked for one word.
constexpr SwitchName kServerSwitches[] = {
    {L"UnregServer", ECommandT::UnregServer},
    {L"RegServer", ECommandT::RegServer},
    {L"UnregServerPerUser", ECommandT::UnregServerPerUser},
    {L"RegServerPerUser", ECommandT::RegServerPerUser},
};

// The switch word starting at word: equal to name, whole, without regard to case.
bool IsSwitch(const wchar_t* word, const wchar_t* name) {
  std::size_t length = 0;
  while (!IsWordEnd(word[length])) ++length;
  const std::size_t nameLength = ::wcslen(name);
  return length == nameLength && ::_wcsnicmp(word, name, length) == 0;
}

// Calls visit(word) for the word after each switch mark, until it returns true;
// returns that word, or null.
template <class Visit>
const wchar_t* FindSwitch(const wchar_t* line, Visit visit) {
  for (const wchar_t* p = line; *p; ++p) {
    if (IsSwitchMark(*p) && visit(p + 1)) return p + 1;
  }
  return nullptr;
}

// A quoted path (the usual way to pass one with blanks) would not open.
std::wstring WithoutEnclosingQuotes(std::wstring path) {
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
    return path.substr(1, path.size() - 2);
  return path;
}

}  // namespace

CCommandLineAction ScanCommandLine(const wchar_t* line) {
  CCommandLineAction action;
  if (!line) return action;
  // Config, About and Register in the order of the line; the walk goes on after
  // Config's mark, so the path's own text is scanned too.
  const wchar_t* stop = FindSwitch(line, [&](const wchar_t* word) {
    if (IsSwitch(word, L"Config")) {
      const wchar_t* end = word;
      while (!IsWordEnd(*end)) ++end;
      if (*end != L'\0') {
        action.hasConfigPath = true;
        action.configPath = WithoutEnclosingQuotes(end + 1);
      }
      return false;
    }
    if (IsSwitch(word, L"About")) {
      action.command = ECommandT::About;
      return true;
    }
    if (IsSwitch(word, L"Register")) {
      action.command = ECommandT::Register;
      return true;
    }
    return false;
  });
  if (stop) return action;
  const wchar_t* server = FindSwitch(line, [&](const wchar_t* word) {
    for (const SwitchName& s : kServerSwitches) {
      if (IsSwitch(word, s.name)) {
        action.command = s.command;
        return true;
      }
    }
    return false;
  });
  if (server) return action;
  if (FindSwitch(line, [](const wchar_t* word) { return IsSwitch(word, L"Service"); }))
    action.command = ECommandT::Service;
  return action;
}
