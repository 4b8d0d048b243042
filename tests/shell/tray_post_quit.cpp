// Posts the registered window message "WM_QUIT" to the window whose handle is
// its first argument (hexadecimal), as another process that ends the program.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const HWND window =
      reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(argv[1], nullptr, 16)));
  return ::PostMessageW(window, ::RegisterWindowMessageW(L"WM_QUIT"), 0, 0) ? 0 : 1;
}
