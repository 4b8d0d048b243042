// The debug-help mutex: named after the process id, so that every module of
// the process would share it; and so a name that every other process knows.
#pragma once

#include <windows.h>

// Makes the process's debug-help mutex, not owned, with an access list that
// admits the process's own user only. Called once, while the program's static
// objects are made: no module of this process makes it earlier, so a mutex of
// that name that is there already is someone else's (who may hold it for
// ever). It is not used: the process makes an unnamed mutex of its own, as it
// does when the access list cannot be built. Null when no mutex can be made.
HANDLE CreateDbgHelpMutex() noexcept;
