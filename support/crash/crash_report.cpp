#include "support/crash/crash_report.h"

#include <oledb.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <string>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "support/crash/guarded_call.h"
#include "support/crash/own_module.h"
#include "support/crash/report_buffer.h"
#include "support/crash/report_guard.h"
#include "support/crash/report_log_file.h"
#include "support/crash/report_text.h"
#include "support/crash/resource_lock.h"
#include "support/crash/safe_read.h"
#include "support/crash/stack_trace.h"
#include "support/crash/thrown_object.h"

namespace {

// OLE DB's error records interface, asked of the thread's error object.
const IID kIidErrorRecords = {
    0x0c733a67, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
constexpr LCID kErrorRecordLocale = 0x400;
// A chain of nested records longer than this is taken as broken.
constexpr int kMaxNestedRecords = 16;
// Code of the report written when the process ends in std::terminate.
constexpr DWORD kTerminateCode = 0x40000015;  // STATUS_FATAL_APP_EXIT

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_previousFilter{nullptr};
std::atomic<bool> g_filterRecorded{false};
std::terminate_handler g_previousTerminate = nullptr;
bool g_terminateInstalled = false;

// Set on a thread whose uncaught C++ exception got its report in the filter,
// so that the terminate handler that follows does not write a second one.
thread_local bool t_unhandledReported = false;

void WriteProcessLine(CReportBuffer& buffer) {
  char date[64] = {};
  char time[64] = {};
  char application[MAX_PATH] = {};
  ::GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, date, sizeof date);
  ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, sizeof time);
  ::GetModuleFileNameA(nullptr, application, sizeof application);
  buffer.AppendReportFormat(
      "Process: 0x%08x, Thread: 0x%08x, Date: %s, Time: %s, Application: %s\r\n",
      ::GetCurrentProcessId(), ::GetCurrentThreadId(), date, time, application);
}

std::string VersionText(DWORD most, DWORD least) {
  char text[64] = {};
  ::wsprintfA(text, "%d.%d.%d.%d", HIWORD(most), LOWORD(most), HIWORD(least), LOWORD(least));
  return text;
}

void WriteFullModuleLine(CReportBuffer& buffer, const char* path) {
  std::string product, file, fileTime;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path, &ignored);
  if (size) {
    std::string data(size, '\0');
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (::GetFileVersionInfoA(path, 0, size, &data[0]) &&
        ::VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
      product = VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
      file = VersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    }
  }
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  SYSTEMTIME utc{};
  char day[64] = {};
  char clock[64] = {};
  if (::GetFileAttributesExA(path, GetFileExInfoStandard, &attributes) &&
      ::FileTimeToSystemTime(&attributes.ftLastWriteTime, &utc) &&
      ::GetDateFormatA(LOCALE_USER_DEFAULT, 0, &utc, "dd'.'MM'.'yyyy", day, sizeof day) &&
      ::GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS | TIME_FORCE24HOURFORMAT, &utc,
                       "hh':'mm", clock, sizeof clock))
    fileTime = std::string(day) + ", " + clock;
  buffer.AppendReportFormat("Module: %s, Product Version: %s, File Version: %s, File Time: %s\r\n",
                            path, product.c_str(), file.c_str(), fileTime.c_str());
}

void WriteModuleLine(CReportBuffer& buffer) {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(OwnModule(), path, sizeof path);
  auto full = [&] { WriteFullModuleLine(buffer, path); };
  if (!CallGuardedSection(full)) buffer.AppendReportFormat("Module: %s\r\n", path);
}

// One text of an error object, empty when it has none.
std::wstring BstrOf(IErrorInfo* error, HRESULT (STDMETHODCALLTYPE IErrorInfo::*get)(BSTR*)) {
  ATL::CComBSTR text;
  if (FAILED((error->*get)(&text.m_str))) return {};
  return std::wstring(text.m_str, text.Length());
}

// Writes one part of a report under the structured guard; a fault ends the
// part with a line that says so.
template <class F>
void WriteReportSection(CReportBuffer& buffer, F write) noexcept {
  if (CallGuardedSection(write)) return;
  const size_t length = buffer.Length();
  if (length && buffer.Text()[length - 1] != '\n') buffer.AppendReportText("\r\n");
  buffer.AppendReportText("(fault while this part was written)\r\n");
}

void WriteParametersLine(CReportBuffer& buffer, const ULONG_PTR* parameters, DWORD count) {
  // "Parameters: 0x" + 15 values of full width joined by ", 0x", CR LF, zero.
  constexpr size_t kDigits = 2 * sizeof(ULONG_PTR);
  char line[14 + kDigits + (EXCEPTION_MAXIMUM_PARAMETERS - 1) * (4 + kDigits) + 3] = "Parameters: ";
  char* end = line + 12;
  for (DWORD i = 0; i < count; ++i) {
    end += ::wsprintfA(end, i == 0 ? "0x%s" : ", 0x%s", CAddressText(parameters[i]).c_str());
  }
  ::lstrcpyA(end, "\r\n");
  buffer.AppendReportText(line);
}

}  // namespace

void WriteExceptionRecord(CReportBuffer& buffer, const EXCEPTION_RECORD* record) noexcept {
  EXCEPTION_RECORD copy{};
  if (!SafeRead(record, &copy, offsetof(EXCEPTION_RECORD, ExceptionInformation))) return;
  const DWORD count = copy.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS
                          ? copy.NumberParameters
                          : EXCEPTION_MAXIMUM_PARAMETERS;
  if (count &&
      !SafeRead(record->ExceptionInformation, copy.ExceptionInformation, count * sizeof(ULONG_PTR)))
    return;
  buffer.AppendReportFormat(
      "Code: 0x%08x, Flags: 0x%08x, Address: 0x%s\r\n", copy.ExceptionCode, copy.ExceptionFlags,
      CAddressText(reinterpret_cast<ULONG_PTR>(copy.ExceptionAddress)).c_str());
  if (count) WriteParametersLine(buffer, copy.ExceptionInformation, count);
  DWORD firstWord = 0;
  if (ReadThrownObjectWord(copy.ExceptionCode, copy.ExceptionInformation, count, firstWord))
    buffer.AppendReportFormat("Native Parameters: 0x%08x, ...\r\n", firstWord);
  buffer.AppendReportText("\r\n");
}

void WriteCrashReportBody(CReportBuffer& buffer, const EXCEPTION_RECORD* record,
                          const CONTEXT* context, ESymbolWait wait) noexcept {
  // Each part under its own guard: a fault while one is written (a bad record,
  // the debug-help library) loses at most that part.
  WriteReportSection(buffer, [&] { WriteProcessLine(buffer); });
  WriteModuleLine(buffer);
  WriteReportSection(buffer, [&] { WriteExceptionRecord(buffer, record); });
  auto trace = [&] { WriteStackTraceLocked(buffer, context, wait); };
  if (!CallGuardedSection(trace)) buffer.AppendReportText("(context record rewind failed)\r\n");
  WriteReportSection(buffer, [&] {
    EXCEPTION_RECORD* nested = nullptr;
    for (int depth = 0;
         depth < kMaxNestedRecords && SafeRead(&record->ExceptionRecord, nested) && nested;
         ++depth) {
      buffer.AppendReportText("** Nested Exception\r\n");
      WriteExceptionRecord(buffer, nested);
      record = nested;
    }
  });
}

void WriteErrorInfoLine(CReportBuffer& buffer, IErrorInfo* error, const char* prefix) noexcept {
  buffer.AppendReportText(prefix);
  // The object may be another component's: a fault in one of its calls loses that part only.
  const char* separator = "";
  auto part = [&](const char* format, auto read) {
    std::wstring text;
    auto call = [&] { text = read(); };
    if (!CallGuardedSection(call) || text.empty()) return;
    buffer.AppendReportFormat(format, separator, ToReportText(text).c_str());
    separator = ", ";
  };
  part("%sGUID \"%s\"", [error] {
    GUID guid{};
    wchar_t text[64] = {};
    if (SUCCEEDED(error->GetGUID(&guid)) && guid != GUID_NULL) ::StringFromGUID2(guid, text, 64);
    return std::wstring(text);
  });
  part("%sSource \"%s\"", [error] { return BstrOf(error, &IErrorInfo::GetSource); });
  part("%sDescription \"%s\"", [error] { return BstrOf(error, &IErrorInfo::GetDescription); });
  if (!*separator) buffer.AppendReportText("(no details)");
  buffer.AppendReportText("\r\n");
}

BOOL WriteErrorInformation(CReportBuffer& buffer) noexcept {
  ATL::CComPtr<IErrorInfo> error;
  if (::GetErrorInfo(0, &error.p) != S_OK || !error) return FALSE;
  // Taking the object removes it from the thread: a COM caller must still find it.
  ::SetErrorInfo(0, error);
  buffer.AppendReportText("** Error Information\r\n");
  WriteErrorInfoLine(buffer, error, "");
  ATL::CComPtr<IErrorRecords> records;
  ULONG count = 0;
  if (SUCCEEDED(error->QueryInterface(kIidErrorRecords, reinterpret_cast<void**>(&records.p))) &&
      records && SUCCEEDED(records->GetRecordCount(&count))) {
    for (ULONG i = 0; i < count; ++i) {
      ATL::CComPtr<IErrorInfo> recordError;
      if (FAILED(records->GetErrorInfo(i, kErrorRecordLocale, &recordError.p)) || !recordError)
        continue;
      char prefix[32] = {};
      ::wsprintfA(prefix, "Error Record %d: ", static_cast<int>(i + 1));
      WriteErrorInfoLine(buffer, recordError, prefix);
    }
  }
  buffer.AppendReportText("\r\n");
  return TRUE;
}

int WriteExceptionReport(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) noexcept {
  CReportGuard guard;
  if (!guard.Entered()) return -1;
  CResourceLock lock;
  // The hooks may have been removed while this thread waited for the lock;
  // the process may then be exiting and freeing what a report uses.
  if (!FrameHandlerHookInstalled()) return -1;
  CReportBuffer buffer;
  buffer.BeginReport(kReportHeadingException);
  WriteCrashReportBody(buffer, record, context, ESymbolWait::kSkipLoad);
  WriteReportSection(buffer, [&] { WriteErrorInformation(buffer); });
  buffer.EndReport();
  return -1;
}

LONG WINAPI UnhandledExceptionReport(EXCEPTION_POINTERS* pointers) {
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previousFilter.load();
  CReportGuard guard;
  if (guard.Entered()) {
    CResourceLock lock;
    EXCEPTION_RECORD* record = nullptr;
    CONTEXT* context = nullptr;
    if (pointers && SafeRead(&pointers->ExceptionRecord, record))
      SafeRead(&pointers->ContextRecord, context);
    CReportBuffer buffer;
    buffer.BeginReport(kReportHeadingUnhandled);
    WriteCrashReportBody(buffer, record, context);
    // Whole before the previous filter runs: it may end the process.
    buffer.EndReport();
    DWORD code = 0;
    if (record && SafeRead(&record->ExceptionCode, code) && IsGccThrowCode(code))
      t_unhandledReported = true;
  }
  return previous ? previous(pointers) : EXCEPTION_EXECUTE_HANDLER;
}

namespace {

// An uncaught C++ exception ends here. When the filter has not reported it
// (no unhandled-exception dispatch happened, as for a throw through noexcept),
// the report is written here with the stack of this call.
[[noreturn]] void TerminateReport() {
  if (!t_unhandledReported) {
    CONTEXT context{};
    ::RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = kTerminateCode;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = reinterpret_cast<void*>(&TerminateReport);
    CReportGuard guard;
    if (guard.Entered()) {
      CResourceLock lock;
      CReportBuffer buffer;
      buffer.BeginReport(kReportHeadingUnhandled);
      WriteCrashReportBody(buffer, &record, &context);
      buffer.EndReport();
    }
  }
  const std::terminate_handler previous = g_previousTerminate;
  if (previous && previous != &TerminateReport) previous();
  std::abort();
}

}  // namespace

BOOL InstallCrashHooks() noexcept {
  CResourceLock lock;
  HousekeepLogFile();
  if (!g_filterRecorded.exchange(true))
    g_previousFilter.store(::SetUnhandledExceptionFilter(UnhandledExceptionReport));
  if (!g_terminateInstalled) {
    g_previousTerminate = std::set_terminate(TerminateReport);
    g_terminateInstalled = true;
  }
  return InstallFrameHandlerHook();
}

int RemoveCrashHooks() noexcept {
  CResourceLock lock;
  RemoveFrameHandlerHook();
  if (g_filterRecorded.exchange(false)) {
    ::SetUnhandledExceptionFilter(g_previousFilter.exchange(nullptr));
  }
  if (g_terminateInstalled) {
    std::set_terminate(g_previousTerminate);
    g_previousTerminate = nullptr;
    g_terminateInstalled = false;
  }
  return 0;
}
