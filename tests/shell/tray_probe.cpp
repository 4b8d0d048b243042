// Loaded into the program's process by the end-to-end driver's message hook:
// menus cannot be read from another process, so the hook reads the pop-up
// menus that the program's thread shows and sends them back to the driver.
//
// The driver posts the registered message "Mirovane.TrayProbe" to a window of
// that thread with its receiving window as wParam; the answer is a
// WM_COPYDATA text, one line per menu ("menu default=<id>") and per item
// ("item <id> grey=<0|1> <text>"; a pop-up has the id -1, a separator 0).
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

BOOL CALLBACK DescribeMenu(HWND window, LPARAM out) {
  auto& text = *reinterpret_cast<std::wstring*>(out);
  wchar_t name[16] = {};
  ::GetClassNameW(window, name, 16);
  if (!::IsWindowVisible(window) || std::wcscmp(name, L"#32768") != 0) return TRUE;
  const auto menu = reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0));
  if (!menu) return TRUE;
  wchar_t line[160];
  std::swprintf(line, 160, L"menu default=%d\n",
                static_cast<int>(::GetMenuDefaultItem(menu, FALSE, 0)));
  text += line;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    wchar_t label[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING | MIIM_SUBMENU | MIIM_STATE;
    info.dwTypeData = label;
    info.cch = 64;
    if (!::GetMenuItemInfoW(menu, i, TRUE, &info)) continue;
    const int id = info.fType & MFT_SEPARATOR ? 0 : info.hSubMenu ? -1 : static_cast<int>(info.wID);
    std::swprintf(line, 160, L"item %d grey=%d %ls\n", id, info.fState & MFS_GRAYED ? 1 : 0, label);
    text += line;
  }
  return TRUE;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    TrayProbeHook(int code, WPARAM removal, LPARAM lParam) {
  static const UINT probe = ::RegisterWindowMessageW(L"Mirovane.TrayProbe");
  const auto* message = reinterpret_cast<const MSG*>(lParam);
  if (code == HC_ACTION && removal == PM_REMOVE && message->message == probe) {
    std::wstring text;
    ::EnumThreadWindows(::GetCurrentThreadId(), &DescribeMenu, reinterpret_cast<LPARAM>(&text));
    COPYDATASTRUCT data{};
    data.cbData = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(text.c_str());
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(reinterpret_cast<HWND>(message->wParam), WM_COPYDATA, 0,
                          reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result);
  }
  return ::CallNextHookEx(nullptr, code, removal, lParam);
}
