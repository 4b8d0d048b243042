#include "support/crash/thrown_object.h"

#include <unwind.h>

#include <cstdint>

#include "support/crash/safe_read.h"

namespace {

// "GNUCC++\0": the exception class of an exception thrown by this run time's
// throw (a dependent one, from rethrow_exception, ends in 1 and is not read).
constexpr std::uint64_t kGnuCxxExceptionClass = 0x474e5543432b2b00ull;

}  // namespace

bool ReadThrownObjectWord(DWORD code, const ULONG_PTR* parameters, DWORD count,
                          DWORD& word) noexcept {
  if (code == kMsvcThrowCode) {
    return count >= 2 && SafeRead(reinterpret_cast<const void*>(parameters[1]), word);
  }
  if (IsGccThrowCode(code) && count >= 1) {
    const auto* header = reinterpret_cast<const _Unwind_Exception*>(parameters[0]);
    std::uint64_t exceptionClass = 0;
    if (!SafeRead(header, exceptionClass) || exceptionClass != kGnuCxxExceptionClass) return false;
    // The thrown object follows the header, as the run time lays it out.
    return SafeRead(header + 1, word);
  }
  return false;
}
