#pragma once
// Facade calls hold this lock shared while they use g_ModMarvikServer; the
// module's constructor and destructor hold it exclusively to set and clear it.
#include <shared_mutex>

namespace mod_marvik {
std::shared_mutex& ModuleLock();
}  // namespace mod_marvik
