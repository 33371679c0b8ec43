// The environment's settings (settings.h).
#include "platform/settings.h"

#include <cstdlib>

namespace kelto {

std::optional<std::string> NamedInterpreter() {
  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr || *comspec == '\0') return std::nullopt;
  return std::string(comspec);
}

}  // namespace kelto
