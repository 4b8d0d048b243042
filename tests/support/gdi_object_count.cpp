#include "tests/support/gdi_object_count.h"

#include <cstdint>

namespace testing_support {

namespace {

// One entry of the shared GDI handle table as Wine lays it out (a 64-bit object
// field on both pointer sizes); a type of 0 marks a free entry.
struct GdiHandleEntry {
  uint64_t object;
  uint32_t owner;
  uint16_t unique;
  uint8_t type;
  uint8_t flags;
  uint64_t user;
};
static_assert(sizeof(GdiHandleEntry) == 24, "Wine's GDI handle entry");
constexpr size_t kGdiHandleCount = 0x10000;

DWORD CountHandleTableEntries() {
  using GetPeb = void*(WINAPI*)();
  const auto getPeb = reinterpret_cast<GetPeb>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetCurrentPeb")));
  if (!getPeb) return 0;
  const auto* peb = static_cast<const BYTE*>(getPeb());
  // The PEB's GdiSharedHandleTable field.
  constexpr size_t kTableOffset = sizeof(void*) == 8 ? 0xF8 : 0x94;
  const auto* table = *reinterpret_cast<const GdiHandleEntry* const*>(peb + kTableOffset);
  if (!table) return 0;
  DWORD count = 0;
  for (size_t i = 0; i < kGdiHandleCount; ++i)
    if (table[i].type) ++count;
  return count;
}

}  // namespace

DWORD CountGdiObjects() {
  const DWORD count = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
  return count ? count : CountHandleTableEntries();
}

}  // namespace testing_support
