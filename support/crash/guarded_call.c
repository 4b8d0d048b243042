// C, not C++: the guard gives this function its own language handler (the C
// run time's scope-table handler), which a C++ function's frame already has.
#include "support/crash/guarded_call.h"

#include <windows.h>
// excpt.h after windows.h
#include <excpt.h>

#if defined(__x86_64__)

// GCC's own C++ exceptions (throw and unwind) belong to the C++ handlers above.
__attribute__((used)) static LONG GuardFilter(EXCEPTION_POINTERS* pointers, void* frame) {
  (void)frame;
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  return (code == 0x20474343u || code == 0x21474343u || code == 0x22474343u)
             ? EXCEPTION_CONTINUE_SEARCH
             : EXCEPTION_EXECUTE_HANDLER;
}

// Kept out of line and unoptimised: the scope's labels must enclose the call.
__attribute__((noinline, optimize("O0"))) int CallGuarded(void (*function)(void*), void* argument) {
  volatile int returned = 0;
  __try1(GuardFilter) function(argument);
  returned = 1;
  __except1 return returned;
}

#else

int CallGuarded(void (*function)(void*), void* argument) {
  function(argument);
  return 1;
}

#endif
