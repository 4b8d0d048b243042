// The frame-handler hook. On x86_64, GCC's C++ frames are SEH frames whose
// language handler is the personality routine __gxx_personality_seh0; the
// executables are linked with --wrap for that symbol, so every frame of this
// program reaches PersonalityReport first. It writes the report while the hook
// is installed and then runs the real routine with the same arguments, whose
// result goes back unchanged. Installing and removing is one atomic store, so
// a thread dispatching an exception at that moment sees either state whole.
// The 32-bit build unwinds with DWARF tables and has no such routine to divert:
// there the hook reports itself as not installed.
#include <windows.h>

#include <atomic>

#include "support/crash/crash_report.h"
#include "support/crash/thrown_object.h"

#if defined(__x86_64__)

namespace {

std::atomic<bool> g_hookInstalled{false};

}  // namespace

extern "C" EXCEPTION_DISPOSITION __real___gxx_personality_seh0(EXCEPTION_RECORD* record,
                                                               void* frame, CONTEXT* context,
                                                               void* dispatcher);

extern "C" EXCEPTION_DISPOSITION __wrap___gxx_personality_seh0(EXCEPTION_RECORD* record,
                                                               void* frame, CONTEXT* context,
                                                               void* dispatcher) {
  // One report per frame that an exception passes: its search call. The
  // unwind calls a frame with cleanups again, GCC's unwinder once more to run
  // the cleanup (a collided unwind), and _Unwind_Resume raises code 0x21474343
  // whose search passes the same frames again up to the catching one.
  if (g_hookInstalled.load(std::memory_order_acquire) &&
      !(record->ExceptionFlags & EXCEPTION_UNWIND) && record->ExceptionCode != kGccUnwindCode)
    WriteExceptionReport(record, frame, context, dispatcher);
  return __real___gxx_personality_seh0(record, frame, context, dispatcher);
}

BOOL InstallFrameHandlerHook() noexcept {
  g_hookInstalled.store(true, std::memory_order_release);
  return TRUE;
}

void RemoveFrameHandlerHook() noexcept { g_hookInstalled.store(false, std::memory_order_release); }

bool FrameHandlerHookInstalled() noexcept { return g_hookInstalled.load(std::memory_order_acquire); }

#else

BOOL InstallFrameHandlerHook() noexcept { return FALSE; }

void RemoveFrameHandlerHook() noexcept {}

bool FrameHandlerHookInstalled() noexcept { return false; }

#endif
