// The Windows console: the screen cleared through the console API, and the
// key wait that reads one key from a real console.
#include <windows.h>

#include "platform/ending.h"
#include "platform/host_files.h"
#include "platform/win32/host_win32.h"

namespace kelto {

bool CanClearScreen(HostFile file) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return IsTerminal(file) &&
         ::GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(file), &info);
}

bool ClearTerminalScreen(HostFile file) {
  HANDLE screen = reinterpret_cast<HANDLE>(file);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(screen, &info)) return false;
  const DWORD cells =
      static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home{0, 0};
  DWORD written;
  ::FillConsoleOutputCharacterW(screen, L' ', cells, home, &written);
  ::FillConsoleOutputAttribute(screen, info.wAttributes, cells, home, &written);
  ::SetConsoleCursorPosition(screen, home);
  return false;
}

std::string_view TerminalLineEnd() {
  return "\r\n";
}

int ReadOneKey() {
  HANDLE keyboard = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved;
  if (!::GetConsoleMode(keyboard, &saved)) return 0;
  // Single keys without echo; Ctrl-C still goes to the control handler.
  ::SetConsoleMode(keyboard, ENABLE_PROCESSED_INPUT);
  HANDLE waits[2] = {keyboard, EndingEvent()};
  const DWORD count = waits[1] != nullptr ? 2 : 1;
  int signal = 0;
  for (;;) {
    signal = ArrivedSignal();
    if (signal != 0) break;
    DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woke == WAIT_FAILED) break;
    if (woke != WAIT_OBJECT_0) continue;  // the ending event: checked above
    INPUT_RECORD record;
    DWORD got = 0;
    if (!::ReadConsoleInputW(keyboard, &record, 1, &got)) break;
    if (got == 1 && record.EventType == KEY_EVENT &&
        record.Event.KeyEvent.bKeyDown) {
      break;
    }
  }
  ::SetConsoleMode(keyboard, saved);
  return signal;
}

}  // namespace kelto
