#include "support/check_pointer.h"

namespace ATL {

void ReportEmptyPointer() noexcept {
  try {
    AtlThrow(kEmptyPointerFailure);
  } catch (const CAtlException&) {
    // The report was written while the exception passed the report hook.
  }
}

}  // namespace ATL
