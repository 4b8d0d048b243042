// The background symbol load: a thread of its own loads the symbols of the
// process's modules, under the debug-help mutex but outside the report lock.
// Loading the program's own image takes seconds; done by the first report, it
// held the report lock, and so every other thread that threw, for all that
// time. It starts with the first report of a caught exception, not with the
// program: under Wine the symbols of the program's images take some 450 MiB,
// which a program that never writes a report need not pay.
#pragma once

#include <windows.h>

// Starts the load thread (once per process; later calls wake it) for the
// modules loaded now; it wakes again for each module that the system loader
// maps or unmaps later, and when a trace finds a module without symbols.
// Nothing happens when reports are written without symbols. Called by the
// trace of the first report that would not wait for the symbols.
void StartSymbolLoad() noexcept;

// True once the load thread runs: a trace may then leave new modules to it.
bool SymbolLoadRunning() noexcept;
// Wakes the load thread for modules whose symbols were never tried.
void RequestSymbolLoad() noexcept;

// Waits up to timeoutMs until the load thread has gone through every module
// loaded at the call; true when it has, or when there is no load thread.
// For tests and benchmarks.
bool WaitForSymbolLoad(DWORD timeoutMs) noexcept;

// For tests: called on the load thread with a module's name while it holds
// the debug-help library for that module, before the load.
void SetSymbolLoadHook(void (*hook)(const wchar_t* module)) noexcept;
