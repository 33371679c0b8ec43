// The command interpreter as a child process named by COMSPEC, or the
// built-in one when COMSPEC is absent or empty.
#include "platform/command_interpreter.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/builtin_interpreter.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/host.h"

extern char** environ;

namespace kelto {

namespace {

void RunChild(const char* program, std::string_view command) {
  std::string tail(command);
  std::string switch_c = "/C";
  std::string name = program;
  char* argv[] = {name.data(), switch_c.data(), tail.data(), nullptr};
  // The interpreter gets back the default actions of the signals that this
  // process ignores for itself; every other setting it inherits.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t ignored;
  ::sigemptyset(&ignored);
  for (int signal : kIgnoredSignals) ::sigaddset(&ignored, signal);
  ::posix_spawnattr_setsigdefault(&attributes, &ignored);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int err = ::posix_spawn(&pid, program, nullptr, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    Fail(err == ENOMEM || err == EAGAIN ? kOutOfMemory : kIllegalFunctionCall);
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void RunCommand(std::string_view command) {
  if (command.size() > kMaxCommandLength) Fail(kIllegalFunctionCall);
  const char* comspec = std::getenv("COMSPEC");
  if (comspec != nullptr && *comspec != '\0') {
    RunChild(comspec, command);
  } else {
    RunBuiltinCommand(command);
  }
  ResetColumn();
}

}  // namespace kelto
