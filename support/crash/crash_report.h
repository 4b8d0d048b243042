// Crash and exception reports: the unhandled-exception filter, the report of
// each C++ exception that passes a frame of this program's code, and the
// terminate handler for uncaught C++ exceptions. Reports are appended to the
// report log file (report_log_file.h).
#pragma once

#include <windows.h>

#include "support/crash/stack_trace.h"

class CReportBuffer;

// The start of a run, in one call: under the report lock, housekeeping of the
// log file, UnhandledExceptionReport as the unhandled-exception filter (the
// previous one is kept and called), the frame-handler hook and the terminate
// handler; the background symbol load waits for the first report (see
// symbol_loader.h). Call once from the entry function, before worker threads
// exist. TRUE when the frame-handler hook is in place.
BOOL InstallCrashHooks() noexcept;
// The end of a run: undoes the hook, puts the previous filter and terminate
// handler back. Returns 0.
int RemoveCrashHooks() noexcept;

// The unhandled-exception filter: one "Unhandled Exception" report, flushed
// whole before the previous filter runs; returns that filter's result (1 without one).
LONG WINAPI UnhandledExceptionReport(EXCEPTION_POINTERS* pointers);

// Diverts the C++ personality routine of this program's frames through
// WriteExceptionReport. TRUE when in place (also when it already was); FALSE
// where the build's unwinder has no such hook (the 32-bit build).
BOOL InstallFrameHandlerHook() noexcept;
// Undoes InstallFrameHandlerHook; part of RemoveCrashHooks.
void RemoveFrameHandlerHook() noexcept;
bool FrameHandlerHookInstalled() noexcept;

// The report of one personality call, with the routine's four arguments; -1.
int WriteExceptionReport(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                         void* dispatcherContext) noexcept;

// Report parts, shared by both reports (and the tests). The hook's reports
// skip symbols that are still loading; the final ones wait for them.
void WriteCrashReportBody(CReportBuffer& buffer, const EXCEPTION_RECORD* record,
                          const CONTEXT* context,
                          ESymbolWait wait = ESymbolWait::kWaitForLoad) noexcept;
void WriteExceptionRecord(CReportBuffer& buffer, const EXCEPTION_RECORD* record) noexcept;
// The thread's COM error information; the error object stays the thread's.
BOOL WriteErrorInformation(CReportBuffer& buffer) noexcept;
void WriteErrorInfoLine(CReportBuffer& buffer, IErrorInfo* error, const char* prefix) noexcept;
