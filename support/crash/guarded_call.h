// Calls a function under a structured exception guard: a platform exception
// (an access violation inside the debug-help library, say) ends the call and
// is reported as false instead of ending the process. C++ exceptions pass on.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when function returned, 0 when a platform exception ended it. Without a
// guard in the build (32-bit), the function is called unguarded.
int CallGuarded(void (*function)(void* argument), void* argument);

#ifdef __cplusplus
}

// How a guarded call ended.
enum class EGuardedEnd { kReturned, kThrew, kFaulted };

// Runs function() under the guard; a C++ exception out of it is caught too.
// `catch (...)` alone does not stop platform exceptions with this compiler:
// this does.
template <class F>
EGuardedEnd CallGuardedEnd(F& function) noexcept {
  struct CCall {
    F* function;
    bool thrown;
  } call{&function, false};
  const int returned = CallGuarded(
      [](void* argument) noexcept {
        auto* c = static_cast<CCall*>(argument);
        try {
          (*c->function)();
        } catch (...) {
          c->thrown = true;
        }
      },
      &call);
  if (!returned) return EGuardedEnd::kFaulted;
  return call.thrown ? EGuardedEnd::kThrew : EGuardedEnd::kReturned;
}

// True when function() returned normally.
template <class F>
bool CallGuardedSection(F& function) noexcept {
  return CallGuardedEnd(function) == EGuardedEnd::kReturned;
}
#endif
