// The process's entry point and its module object, built before the entry point
// and destroyed after it returns.
#include <windows.h>

#include "shell/mirovane_module.h"

CMirovaneModule g_Module;

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  try {
    return g_Module.WinMain();
  } catch (...) {
    return static_cast<int>(0x81320001);  // "Service has to terminate because of fatal error"
  }
}
