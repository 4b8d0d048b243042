/*
 * Tests the crash-report writers. Most tests write into a heap-allocated CReportBuffer and read it
 * back through Text and Length. The unhandled-exception filter instead writes to a temporary log
 * file chosen with SetLogFilePath. The checks cover the exception-record lines, the nested-record
 * chain after the stack, the error-information section, the filter's answer, and installing the
 * frame handler hook twice.
 */
#include "support/crash/crash_report.h"

#include <gtest/gtest.h>
#include <unwind.h>

#include <cstdint>
#include <memory>
#include <cstring>
#include <regex>
#include <string>

#include "atl/bstr.h"
#include "atl/com_ptr.h"
#include "support/crash/report_buffer.h"
#include "support/crash/report_log_file.h"
#include "tests/crash/crash_test_files.h"

namespace {

#if defined(__x86_64__)
// Regex for one pointer-width address in lower-case hex: 16 digits on x86-64, 8 otherwise.
constexpr char kHex[] = "[0-9a-f]{16}";
#else
constexpr char kHex[] = "[0-9a-f]{8}";
#endif

std::string Hex(ULONG_PTR value) {
  char text[32] = {};
  // Zero-pads to twice the pointer size, so Hex(0x401000) is 0000000000401000 on x86-64 and
  // 00401000 on 32-bit, the form the report is expected to use.
  std::snprintf(text, sizeof text, "%0*llx", static_cast<int>(2 * sizeof(ULONG_PTR)),
                static_cast<unsigned long long>(value));
  return text;
}

std::string RecordText(const EXCEPTION_RECORD& record) {
  auto buffer = std::make_unique<CReportBuffer>();
  WriteExceptionRecord(*buffer, &record);
  return std::string(buffer->Text(), buffer->Length());
}

EXCEPTION_RECORD MakeRecord(DWORD code, DWORD count) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x401000));
  record.NumberParameters = count;
  // The loop stops at EXCEPTION_MAXIMUM_PARAMETERS (15). A count of 40 then writes nothing past
  // the array, while NumberParameters still claims 40.
  for (DWORD i = 0; i < count && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
    record.ExceptionInformation[i] = 0x10 + i;
  return record;
}

std::string ParametersLine(DWORD count) {
  std::string line = "Parameters: ";
  // For a count of 3 this gives 0x…10, 0x…11 and 0x…12, the same 0x10 + i values that MakeRecord
  // stores.
  for (DWORD i = 0; i < count; ++i) line += (i ? ", 0x" : "0x") + Hex(0x10 + i);
  return line + "\r\n";
}

TEST(ExceptionRecord, ParametersAndThrownObjects) {
  // EXCEPTION_NONCONTINUABLE is flag 1, hence Flags: 0x00000001.
  const std::string head =
      "Code: 0xc0000005, Flags: 0x00000001, Address: 0x" + Hex(0x401000) + "\r\n";
  struct Case {
    DWORD count;
    std::string parameters;
  } const cases[] = {{0, ""}, {3, ParametersLine(3)}, {15, ParametersLine(15)}};
  for (const Case& c : cases) {
    // A count of zero writes no Parameters line at all, only the head and the closing empty line.
    EXPECT_EQ(RecordText(MakeRecord(0xC0000005, c.count)), head + c.parameters + "\r\n") << c.count;
  }
  // A record that claims more than the platform's 15 parameters lists 15.
  EXPECT_EQ(RecordText(MakeRecord(0xC0000005, 40)), head + ParametersLine(15) + "\r\n");
}

TEST(ExceptionRecord, NativeParametersShowTheThrownObjectsFirstWord) {
  const DWORD thrown[2] = {0xA765007A, 0x12345678};
  EXCEPTION_RECORD msvc = MakeRecord(0xE06D7363, 3);
  // Slot 1 points at the thrown object, whose first DWORD 0xA765007A must appear in lower case,
  // followed by ", ...".
  msvc.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(thrown);
  EXPECT_NE(RecordText(msvc).find("\r\nNative Parameters: 0xa765007a, ...\r\n\r\n"),
            std::string::npos);

  EXCEPTION_RECORD unreadable = msvc;
  // The address 8 cannot be read, and a one-parameter record has no slot 1. Both cases leave out
  // the Native Parameters line instead of faulting.
  unreadable.ExceptionInformation[1] = 8;
  EXPECT_EQ(RecordText(unreadable).find("Native"), std::string::npos);
  EXCEPTION_RECORD oneParameter = MakeRecord(0xE06D7363, 1);
  EXPECT_EQ(RecordText(oneParameter).find("Native"), std::string::npos);

  // GCC's throw: the parameter is the unwinder's header, the object follows it.
  struct alignas(16) {
    _Unwind_Exception header;
    DWORD object[2];
  } gcc{};
  const std::uint64_t kGnuCxx = 0x474e5543432b2b00ull;
  // Sets exception_class byte for byte from the 64-bit constant. The check with another class
  // below shows that only this class gets a Native Parameters line.
  std::memcpy(&gcc.header.exception_class, &kGnuCxx, sizeof kGnuCxx);
  gcc.object[0] = 0xA765007A;
  EXCEPTION_RECORD gccRecord = MakeRecord(0x20474343, 1);
  gccRecord.ExceptionInformation[0] = reinterpret_cast<ULONG_PTR>(&gcc.header);
  EXPECT_NE(RecordText(gccRecord).find("Native Parameters: 0xa765007a, ...\r\n"),
            std::string::npos);
  gcc.header.exception_class = 0x4f54484552000000ull;  // another language's exception
  EXPECT_EQ(RecordText(gccRecord).find("Native"), std::string::npos);
}

TEST(ExceptionRecord, UnreadableRecordWritesNothing) {
  // RecordText passes the unreadable address 16 straight through, and the writer must produce an
  // empty text instead of faulting.
  EXPECT_EQ(RecordText(*reinterpret_cast<EXCEPTION_RECORD*>(16)), "");
}

TEST(CrashReportBody, NestedRecordsFollowTheStackInChainOrder) {
  EXCEPTION_RECORD inner = MakeRecord(0xC0000094, 0);
  EXCEPTION_RECORD middle = MakeRecord(0xC00000FD, 1);
  // The chain runs outer, middle, inner through ExceptionRecord, each with its own code, so the
  // order of the nested sections can be checked.
  middle.ExceptionRecord = &inner;
  EXCEPTION_RECORD outer = MakeRecord(0xC0000005, 2);
  outer.ExceptionRecord = &middle;
  CONTEXT context{};
  ::RtlCaptureContext(&context);
  auto buffer = std::make_unique<CReportBuffer>();
  WriteCrashReportBody(*buffer, &outer, &context);
  const std::string text(buffer->Text(), buffer->Length());

  // Date, time and file time vary, so the regex fixes only the order and shape of the fields and
  // that the outer code follows the Module line.
  const std::regex process(
      "^Process: 0x[0-9a-f]{8}, Thread: 0x[0-9a-f]{8}, Date: [^,]+, Time: .+, "
      "Application: .*crash_tests\\.exe\r\n"
      "Module: .*crash_tests\\.exe, Product Version: [0-9.]*, File Version: "
      "[0-9.]*, File Time: [0-9]{2}\\.[0-9]{2}\\.[0-9]{4}, [0-9]{2}:[0-9]{2}\r\n"
      "Code: 0xc0000005, ");
  EXPECT_TRUE(std::regex_search(text, process)) << text;
  const size_t first = text.find("** Nested Exception\r\nCode: 0xc00000fd");
  const size_t second = text.find("** Nested Exception\r\nCode: 0xc0000094");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  // The blank line that ends the stack must lie at or before the first nested section. If it is
  // not found at all, npos makes the check fail.
  EXPECT_LT(text.find("\r\n\r\n** Nested"), first + 1);  // after the stack's empty line
}

// An error object built by the platform, with the given parts.
ATL::CComPtr<IErrorInfo> MakeErrorInfo(const GUID& guid, const wchar_t* source,
                                       const wchar_t* description) {
  ATL::CComPtr<ICreateErrorInfo> create;
  // SetSource and SetDescription are called only for non-null parts, so the cases can tell a
  // missing part from an empty one.
  EXPECT_EQ(::CreateErrorInfo(&create.p), S_OK);
  create->SetGUID(guid);
  if (source) create->SetSource(const_cast<LPOLESTR>(source));
  if (description) create->SetDescription(const_cast<LPOLESTR>(description));
  ATL::CComPtr<IErrorInfo> error;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&error.p));
  return error;
}

TEST(ErrorInformation, LinesForEachCombinationOfParts) {
  const GUID guid = {0x12345678, 0x9abc, 0xdef0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
  const std::string guidText = "GUID \"{12345678-9ABC-DEF0-1122-334455667788}\"";
  // Empty texts count as absent, just like null ones, and GUID_NULL is left out. The parts present
  // are joined with commas in the order GUID, Source, Description.
  struct Case {
    GUID guid;
    const wchar_t* source;
    const wchar_t* description;
    std::string line;
  } const cases[] = {
      {GUID_NULL, nullptr, nullptr, "(no details)"},
      {GUID_NULL, L"", L"", "(no details)"},
      {GUID_NULL, nullptr, L"Only this", "Description \"Only this\""},
      {GUID_NULL, L"Src", nullptr, "Source \"Src\""},
      {guid, nullptr, nullptr, guidText},
      {guid, L"Src", L"Text", guidText + ", Source \"Src\", Description \"Text\""},
      {GUID_NULL, L"Src", L"Text", "Source \"Src\", Description \"Text\""},
  };
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (const Case& c : cases) {
    ATL::CComPtr<IErrorInfo> error = MakeErrorInfo(c.guid, c.source, c.description);
    ASSERT_TRUE(error);
    auto buffer = std::make_unique<CReportBuffer>();
    // The prefix is written verbatim before the parts, and one CRLF ends the line.
    WriteErrorInfoLine(*buffer, error, "Error Record 2: ");
    EXPECT_EQ(std::string(buffer->Text(), buffer->Length()), "Error Record 2: " + c.line + "\r\n");
  }
  ::CoUninitialize();
}

TEST(ErrorInformation, SectionOnlyWithAnErrorObjectWhichStaysTheThreads) {
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto buffer = std::make_unique<CReportBuffer>();
  ::SetErrorInfo(0, nullptr);
  // With no error object on the thread, the section is skipped entirely: the call returns false
  // and writes nothing.
  EXPECT_FALSE(WriteErrorInformation(*buffer));
  EXPECT_EQ(buffer->Length(), 0u);

  ATL::CComPtr<IErrorInfo> error = MakeErrorInfo(GUID_NULL, L"Mirovane", L"Failed");
  ::SetErrorInfo(0, error);
  EXPECT_TRUE(WriteErrorInformation(*buffer));
  EXPECT_EQ(std::string(buffer->Text(), buffer->Length()),
            "** Error Information\r\nSource \"Mirovane\", Description \"Failed\"\r\n\r\n");
  // Mended: the COM caller still finds its error information after the report.
  ATL::CComPtr<IErrorInfo> after;
  // GetErrorInfo takes the thread's error object away. Getting the same pointer back here means
  // WriteErrorInformation left the object in place after reading it.
  EXPECT_EQ(::GetErrorInfo(0, &after.p), S_OK);
  EXPECT_EQ(after.p, error.p);
  ::CoUninitialize();
}

TEST(UnhandledExceptionReport, WithoutPreviousFilterExecutesTheHandlerAfterOneReport) {
  CTempLogFile log;
  SetLogFilePath(log.Path());
  EXCEPTION_RECORD record = MakeRecord(0xC0000005, 2);
  CONTEXT context{};
  ::RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  // No previous filter is set, so the filter answers EXCEPTION_EXECUTE_HANDLER and writes exactly
  // one report.
  EXPECT_EQ(UnhandledExceptionReport(&pointers), EXCEPTION_EXECUTE_HANDLER);
  // Clearing the path before reading keeps later writes out of this test's file.
  SetLogFilePath(L"");
  const std::string text = log.Read();
  EXPECT_EQ(text.rfind("*** Unhandled Exception\r\nProcess: ", 0), 0u) << text;
  // Searching from offset 1 skips the leading heading, so any further *** heading would mean a
  // second report.
  EXPECT_EQ(text.find("*** ", 1), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(FrameHandlerHook, InstallingTwiceGivesTheSameAnswer) {
  // The second call must return the same BOOL whether the first succeeded or failed. The hook is
  // then removed so that later tests run without it.
  const BOOL first = InstallFrameHandlerHook();
  EXPECT_EQ(InstallFrameHandlerHook(), first);
  RemoveFrameHandlerHook();
#if defined(__x86_64__)
  // The install succeeds only on x86-64 builds and reports failure otherwise.
  EXPECT_TRUE(first);
#else
  EXPECT_FALSE(first);
#endif
}

}  // namespace
