// The command interpreter: the one that COMSPEC names, or the built-in one
// when COMSPEC is absent or empty.
#include "interpreter/command_interpreter.h"

#include <cstdlib>

#include "interpreter/builtin_interpreter.h"
#include "interpreter/directory_walk.h"
#include "interpreter/host_interpreter.h"
#include "interpreter/listing_ahead.h"
#include "interpreter/traversal.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/failure.h"
#include "platform/settings.h"

namespace kelto {

namespace {

// The limit that RunCommand and PrepareCommands share, so that nothing is prepared that would be
// refused when run.
std::size_t longest_command = kMaxCommandLength;

}  // namespace

void SetLongestCommand(std::size_t most) {
  longest_command = most;
}

void RunCommand(std::string_view command) {
  // The limit itself is allowed: by default 124 bytes run and 125 fail, before either interpreter
  // is chosen.
  if (command.size() > longest_command) Fail(kIllegalFunctionCall);
  if (const std::optional<std::string> comspec = NamedInterpreter()) {
    RunInterpreter(comspec->c_str(), command);
  } else {
    RunBuiltinCommand(command);
  }
  ResetColumn();
}

void PrepareCommands(const std::vector<std::string>& commands) {
  // Only the built-in interpreter can list ahead; a program that COMSPEC names gets its commands
  // one at a time from RunCommand.
  if (NamedInterpreter()) return;
  std::vector<std::string> runnable;
  for (const std::string& command : commands) {
    // Ends the list instead of skipping the command: RunCommand will fail on it, so the ones
    // behind it are not worth preparing.
    if (command.size() > longest_command) break;
    runnable.push_back(command);
  }
  PrepareBuiltinCommands(runnable);
}

void NoMoreCommands() {
  if (!NamedInterpreter()) NoMoreWalks();
}

void DropPreparedCommands() {
  DropListingAhead();
}

std::string CannotStartInterpreter(const char* program, int err) {
  return "cannot start the command interpreter " + Shown(program) +
         " that COMSPEC names: " + ErrorText(err);
}

bool ListingsLeftOutEntries() {
  return WalkLeftOut();
}

}  // namespace kelto
