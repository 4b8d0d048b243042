#pragma once
// Facade calls hold this lock shared while they use g_ModMarvikServer; the
// module's constructor and destructor hold it exclusively to set and clear it.
#include "support/slim_lock.h"

namespace mod_marvik {
support::CSlimLock& ModuleLock();
}  // namespace mod_marvik
