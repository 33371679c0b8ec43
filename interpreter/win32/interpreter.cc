// The command interpreter that COMSPEC names, as a Windows child process.
#include <windows.h>

#include <string>

#include "interpreter/host_interpreter.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "platform/win32/host_win32.h"

namespace kelto {

namespace {

// How long an interpreter may take to end after a console control event,
// which reaches it as well, before it is ended.
constexpr DWORD kChildGraceMilliseconds = 2000;

// The exit code of an interpreter that the run ended.
constexpr UINT kEndedChildCode = STATUS_CONTROL_C_EXIT;

}  // namespace

void RunInterpreter(const char* program, std::string_view command) {
  const std::wstring name = FromListingBytes(program);
  // "<COMSPEC>" /C <command text>, as Windows starts it for system().
  std::wstring line = L"\"" + name + L"\" /C " + FromListingBytes(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The interpreter gets the environment, the console and the standard
  // handles as they are; no file of the run is inheritable.
  if (!::CreateProcessW(name.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process)) {
    DWORD err = ::GetLastError();
    Fail(err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY
             ? kOutOfMemory
             : kIllegalFunctionCall,
         static_cast<int>(err),
         CannotStartInterpreter(program, static_cast<int>(err)));
  }
  ::CloseHandle(process.hThread);
  HANDLE waits[2] = {process.hProcess, EndingEvent()};
  const DWORD count = waits[1] != nullptr ? 2 : 1;
  int signal = 0;
  for (;;) {
    DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
    signal = PendingSignal();
    if (signal != 0) break;
  }
  if (signal != 0 &&
      ::WaitForSingleObject(process.hProcess, kChildGraceMilliseconds) !=
          WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, kEndedChildCode);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  ::CloseHandle(process.hProcess);
  if (signal != 0) throw Interrupted{signal};
}

}  // namespace kelto
