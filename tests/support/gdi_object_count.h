// The number of GDI objects the calling process holds.
#pragma once

#include <windows.h>

namespace testing_support {

// GetGuiResources where the platform answers it; Wine's is a stub (0), and there
// the live entries of the process's GDI handle table are counted instead.
DWORD CountGdiObjects();

}  // namespace testing_support
