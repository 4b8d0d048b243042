// Second process for the running-instance list tests. Reads commands from stdin,
// answers on stdout, one line each.
//   instance_helper own NAME   Create; prints "existed=0|1 pid=P mode=M window=W"; on a
//                              line "close" closes and ends
//   instance_helper hold NAME  Open and keep the lock mutex; prints "held"; on "release"
//                              releases it and ends, on "die" ends still holding it
//   instance_helper open NAME  Open; prints "open=0|1 pid=P", then ends
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "atl/hresult.h"
#include "atl/running_instance_list.h"

namespace {

std::string ReadCommand() {
  char line[64] = {};
  if (!std::fgets(line, sizeof line, stdin)) return "";
  line[std::strcspn(line, "\r\n")] = '\0';
  return line;
}

void Say(const char* format, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0,
         unsigned long d = 0) {
  std::printf(format, a, b, c, d);
  std::printf("\n");
  std::fflush(stdout);
}

int Run(const std::string& mode, const wchar_t* name) {
  ATL::CRunningInstanceList list;
  if (mode == "own") {
    BOOL existed = FALSE;
    list.Create(name, &existed);
    {
      ATL::CRunningInstanceList::CLock lock(&list);
      const auto* h = list.Header();
      Say("existed=%lu pid=%lu mode=%lu window=%lu", existed, h->processId, h->applicationMode,
          h->window);
    }
    if (ReadCommand() == "close") list.Close();
    return 0;
  }
  if (mode == "hold") {
    if (!list.Open(name)) return 2;
    Say("held");
    if (ReadCommand() == "die") ::ExitProcess(3);  // the mutex is abandoned
    ::ReleaseMutex(list.LockMutex());
    return 0;
  }
  if (mode == "open") {
    const bool open = list.Open(name);
    ATL::CRunningInstanceList::CLock lock(&list, open ? TRUE : FALSE);
    Say("open=%lu pid=%lu", open ? 1 : 0, open ? list.Header()->processId : 0);
    return 0;
  }
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  char mode[16] = {};
  std::snprintf(mode, sizeof mode, "%ls", argv[1]);
  try {
    return Run(mode, argv[2]);
  } catch (const ATL::CAtlException& e) {
    Say("error=%08lx", static_cast<unsigned long>(e.m_hr));
    return 1;
  }
}
