// Whole reports, written by a child process (crash_child.exe beside this
// executable) with the crash hooks installed and a log file of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/process_start.h"
#include "tests/crash/crash_test_files.h"

namespace {

struct CChildRun {
  DWORD exitCode = 0;
  std::string log;
};

std::wstring ChildPath() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"crash_child.exe";
}

enum class EChildSetting {
  kPlain,
  // Another process holds the child's debug-help mutex from before its start.
  kDebugHelpMutexHeld,
};

CChildRun RunChild(const char* scenario, EChildSetting setting = EChildSetting::kPlain) {
  CTempLogFile log;
  std::wstring command = L"\"" + ChildPath() + L"\" " +
                         std::wstring(scenario, scenario + std::strlen(scenario)) + L" \"" +
                         log.Path() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  CChildRun run;
  testing_process::CStartFailure failure;
  if (!testing_process::StartProcess(nullptr, command, FALSE, CREATE_SUSPENDED, startup, process,
                                     &failure)) {
    ADD_FAILURE() << scenario << ": " << failure.text;
    return run;
  }
  HANDLE squatted = nullptr;
  if (setting == EChildSetting::kDebugHelpMutexHeld) {
    wchar_t name[64] = {};
    ::wsprintfW(name, L"Kestrum$DbgHelpMutex.P%08X", process.dwProcessId);
    squatted = ::CreateMutexW(nullptr, TRUE, name);
    EXPECT_TRUE(squatted);
  }
  ::ResumeThread(process.hThread);
  if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << scenario << " did not end";
    ::TerminateProcess(process.hProcess, 0xDEAD);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  ::GetExitCodeProcess(process.hProcess, &run.exitCode);
  if (squatted) ::CloseHandle(squatted);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  run.log = log.Read();
  return run;
}

// The reports of a log, each from its "*** " heading to the next.
std::vector<std::string> Reports(const std::string& log) {
  std::vector<std::string> reports;
  for (size_t start = log.find("*** "); start != std::string::npos;) {
    const size_t next = log.find("\r\n*** ", start);
    reports.push_back(
        log.substr(start, next == std::string::npos ? std::string::npos : next + 2 - start));
    start = next == std::string::npos ? next : next + 2;
  }
  return reports;
}

size_t Count(const std::vector<std::string>& reports, const std::string& heading) {
  size_t count = 0;
  for (const std::string& report : reports) count += report.rfind(heading + "\r\n", 0) == 0;
  return count;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

#if defined(__x86_64__)
const std::string kAddress = "[0-9a-f]{16}";
#else
const std::string kAddress = "[0-9a-f]{8}";
#endif

TEST(CrashChild, CaughtExceptionThroughTwoFramesIsReportedWithItsStack) {
  const CChildRun run = RunChild("caught");
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_GE(reports.size(), 3u) << run.log;
  EXPECT_EQ(Count(reports, "*** Exception"), reports.size()) << run.log;
  const std::regex form(
      "^\\*\\*\\* Exception\r\n"
      "Process: 0x[0-9a-f]{8}, Thread: 0x[0-9a-f]{8}, Date: [^\r\n]+, Time: [^\r\n]+, Application: "
      "[^\r\n]*crash_child\\.exe\r\n"
      "Module: [^\r\n]*crash_child\\.exe, Product Version: [0-9.]*, File Version: [0-9.]*, File "
      "Time: [0-9.]+, [0-9:]+\r\n"
      "Code: 0x2(0|1)474343, Flags: 0x[0-9a-f]{8}, Address: 0x" +
      kAddress +
      "\r\n"
      "Parameters: 0x" +
      kAddress + "(, 0x" + kAddress +
      ")*\r\n"
      "Native Parameters: 0x[0-9a-f]{8}, \\.\\.\\.\r\n\r\n"
      "([^\r\n]+\r\n)+\r\n\r\n$");
  for (const std::string& report : reports) EXPECT_TRUE(std::regex_search(report, form)) << report;
  // The stack names this program's functions with their source files and lines.
  const std::regex inner("crash_child!" + kAddress +
                         " [^\r\n]*ThrowFromInnerFrame[^\r\n]* \\+[0-9]+ "
                         "\\[[^\r\n]*crash_child\\.cpp, [0-9]+\\] \\+[0-9]+ @" +
                         kAddress + "\r\n");
  const std::regex outer("crash_child!" + kAddress +
                         " [^\r\n]*PassThroughOuterFrame[^\r\n]* \\+[0-9]+ "
                         "\\[[^\r\n]*crash_child\\.cpp, [0-9]+\\]");
  EXPECT_TRUE(std::regex_search(reports[0], inner)) << reports[0];
  EXPECT_TRUE(std::regex_search(reports[0], outer)) << reports[0];
}

TEST(CrashChild, CheckPointerWritesOneReportWithTheThrownCode) {
  const CChildRun run = RunChild("check-pointer");
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_EQ(reports.size(), 1u) << run.log;
  EXPECT_NE(reports[0].find("\r\nNative Parameters: 0xa765007a, ...\r\n"), std::string::npos)
      << reports[0];
  EXPECT_NE(reports[0].find("ReportEmptyPointer"), std::string::npos) << reports[0];
}

TEST(CrashChild, AccessViolationWritesOneUnhandledReportAndEndsWithItsCode) {
  const CChildRun run = RunChild("access-violation");
  EXPECT_EQ(run.exitCode, 0xC0000005u);
  // The fault also passes this program's C++ frames: those give "Exception" reports.
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_EQ(Count(reports, "*** Unhandled Exception"), 1u) << run.log;
  for (const std::string& report : reports) {
    EXPECT_NE(report.find("Code: 0xc0000005, Flags: 0x0000000"), std::string::npos) << report;
    if (report.rfind("*** Unhandled Exception\r\nProcess: ", 0) != 0) continue;
    EXPECT_NE(report.find("Code: 0xc0000005, Flags: 0x00000000, Address: 0x"), std::string::npos);
    EXPECT_NE(report.find("WriteThroughNull"), std::string::npos) << report;
  }
}

// Mended: a previous filter that ends the process must not cost the report its tail.
TEST(CrashChild, PreviousFilterThatEndsTheProcessFindsTheReportWritten) {
  const CChildRun run = RunChild("filter-ends-process");
  EXPECT_EQ(run.exitCode, 0xC0000005u);
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_EQ(Count(reports, "*** Unhandled Exception"), 1u) << run.log;
  for (const std::string& report : reports) {
    if (report.rfind("*** Unhandled Exception\r\n", 0) != 0) continue;
    EXPECT_NE(report.find("ntdll!"), std::string::npos) << report;  // the stack's last frame
    EXPECT_EQ(report.substr(report.size() - 4), "\r\n\r\n") << report;
  }
}

TEST(CrashChild, UncaughtExceptionOnAWorkerWritesOneUnhandledReport) {
  const CChildRun run = RunChild("worker-uncaught");
  EXPECT_NE(run.exitCode, 0u);
  EXPECT_NE(run.exitCode, 1u);
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_EQ(Count(reports, "*** Unhandled Exception"), 1u) << run.log;
  for (const std::string& report : reports) {
    if (report.rfind("*** Unhandled", 0) == 0) {
      EXPECT_NE(report.find("ThrowOnWorker"), std::string::npos) << report;
    }
  }
}

// Mended: the unwind called a frame with cleanups up to three times (and
// again after its cleanup ran), each call a report of its own.
TEST(CrashChild, OneReportForEachFrameThatTheExceptionPasses) {
  struct Case {
    const char* scenario;
    size_t reports;
  } const cases[] = {{"caught", 3}, {"caught-here", 1}};
  for (const Case& c : cases) {
    const CChildRun run = RunChild(c.scenario);
    EXPECT_EQ(run.exitCode, 0u) << c.scenario;
    const std::vector<std::string> reports = Reports(run.log);
    EXPECT_EQ(Count(reports, "*** Exception"), c.reports) << c.scenario << "\n" << run.log;
    EXPECT_EQ(reports.size(), c.reports) << c.scenario;
  }
}

// Mended: a mutex of this name held elsewhere hung every report for ever; then
// it cost each report five seconds and its symbols. Made before the program's
// own (no module of it can have made it), it is not the program's: the
// program uses a mutex of its own, and its reports neither wait nor go without
// symbols.
TEST(CrashChild, DebugHelpMutexMadeElsewhereFirstIsNotUsed) {
  const CChildRun run = RunChild("caught", EChildSetting::kDebugHelpMutexHeld);
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_EQ(reports.size(), 3u) << run.log;
  for (const std::string& report : reports) {
    EXPECT_EQ(report.find("debug-help library busy"), std::string::npos) << report;
    EXPECT_NE(report.find("ThrowFromInnerFrame"), std::string::npos) << report;
  }
}

// Mended: the first report loaded every module's symbols (the program's own
// image takes seconds) under the report lock, and every thread that threw
// meanwhile waited for it. The symbols now load on a thread of their own,
// started by the first report of a caught exception (a program that writes no
// report never loads them: some 450 MiB under Wine); that report, and those
// written while the thread holds the library, go on at once without symbols
// and say so.
TEST(CrashChild, ReportWhileTheSymbolsLoadGoesOnWithoutThemAndSaysSo) {
  const CChildRun run = RunChild("caught-while-symbols-load");
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_EQ(reports.size(), 7u) << run.log;
  const std::regex bare("\r\ncrash_child!" + kAddress + " @" + kAddress + "\r\n");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NE(reports[i].find("\r\n\r\n(symbols still loading: frames without symbols)\r\n"),
              std::string::npos)
        << reports[i];
    EXPECT_TRUE(std::regex_search(reports[i], bare)) << reports[i];
  }
  // Once the load is done, the same exception's reports have the symbols.
  for (size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(reports[i].find("still loading"), std::string::npos) << reports[i];
    EXPECT_NE(reports[i].find("ThrowFromInnerFrame"), std::string::npos) << reports[i];
  }
}

// A module loaded after the start gets its symbols from the load thread, which
// the system loader wakes, before a report needs them.
TEST(CrashChild, ModuleLoadedLaterHasItsSymbolsLoadedWithoutAReport) {
  const CChildRun run = RunChild("module-loaded-later");
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_EQ(reports.size(), 3u) << run.log;
  for (const std::string& report : reports) {
    EXPECT_EQ(report.find("still loading"), std::string::npos) << report;
    EXPECT_NE(report.find("ThrowFromInnerFrame"), std::string::npos) << report;
  }
}

// Mended: a first set-up of the symbols that threw (no memory) left its
// one-time flag locked under this thread library: the next report waited on it
// for ever under the report lock, and so did the exit.
TEST(CrashChild, SymbolSetUpThatThrowsIsTriedAgainByTheNextReport) {
  const CChildRun run = RunChild("symbol-set-up-throws");
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_EQ(reports.size(), 5u) << run.log;
  for (size_t i = 2; i < 5; ++i)
    EXPECT_NE(reports[i].find("ThrowFromInnerFrame"), std::string::npos) << reports[i];
}

// Mended: after a fault inside the debug-help library (a lock it held stays
// held: the unwind releases none) the next report called into it again. Now
// no use of it follows the fault (exit 9 if one did): frames without symbols,
// and each report says why, once. The fault in the load thread passes frames
// of this program: their report, written on that thread while the library is
// mid-call, goes without it too.
TEST(CrashChild, NothingCallsIntoTheDebugHelpLibraryAfterItFaulted) {
  struct Case {
    const char* scenario;
    size_t reportsOfTheFault;
  } const cases[] = {{"dbghelp-faults-in-load", 1}, {"dbghelp-faults-in-look-up", 0}};
  const std::string faulted = "\r\n(debug-help library faulted: frames without symbols)\r\n";
  const std::string inUse =
      "\r\n(exception while the debug-help library was in use: frames without symbols)\r\n";
  const std::regex symbolised("\r\ncrash_child!" + kAddress + " [^@]");
  for (const Case& c : cases) {
    const CChildRun run = RunChild(c.scenario);
    EXPECT_EQ(run.exitCode, 0u) << c.scenario;
    const std::vector<std::string> reports = Reports(run.log);
    ASSERT_EQ(reports.size(), c.reportsOfTheFault + 3) << c.scenario << "\n" << run.log;
    for (size_t i = 0; i < reports.size(); ++i) {
      const std::string& report = reports[i];
      const bool ofTheFault = i < c.reportsOfTheFault;
      EXPECT_EQ(Occurrences(report, ofTheFault ? inUse : faulted), 1u) << c.scenario << "\n"
                                                                       << report;
      EXPECT_EQ(Occurrences(report, ofTheFault ? faulted : inUse), 0u) << c.scenario << "\n"
                                                                       << report;
      EXPECT_FALSE(std::regex_search(report, symbolised)) << c.scenario << "\n" << report;
      EXPECT_NE(report.find("\r\ncrash_child!"), std::string::npos) << c.scenario << "\n" << report;
    }
  }
}

// Mended: a fault inside another component's error object left the report
// writer through the personality routine and ended the process.
TEST(CrashChild, FaultInAnErrorObjectLosesOnlyItsOwnParts) {
  const CChildRun run = RunChild("faulting-error-object");
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> reports = Reports(run.log);
  ASSERT_FALSE(reports.empty()) << run.log;
  for (const std::string& report : reports) {
    EXPECT_NE(report.find("ThrowFromInnerFrame"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n** Error Information\r\n"
                          "GUID \"{1CF2B120-547D-101B-8E65-08002B2BD119}\"\r\n\r\n\r\n"),
              std::string::npos)
        << report;
  }
}

// Mended: the symbol clean-up at exit freed what a report still in progress used.
TEST(CrashChild, ExitWhileOtherThreadsWriteReportsEndsWithZero) {
  for (int i = 0; i < 10; ++i) {
    const CChildRun run = RunChild("exit-while-throwing");
    ASSERT_EQ(run.exitCode, 0u) << "run " << i;
  }
}

TEST(CrashChild, NothingIsWrittenAfterTheHooksAreRemoved) {
  const CChildRun run = RunChild("removed");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.log, "");
}

}  // namespace
