// Diagnostics on the standard error, written unbuffered so that they keep
// their place among the console's lines.
#include "platform/diagnostics.h"

#include <algorithm>
#include <cstdio>

#include "platform/directories.h"
#include "platform/host_files.h"
#include "text/ascii.h"

namespace kelto {

void Diagnose(std::string_view text) {
  std::string line = "kelto: ";
  line += text;
  line += '\n';
  // Nowhere is left to report a failed diagnostic to.
  (void)WriteAll(StandardError(), line);
}

std::string OpenErrorText(int err) {
  if (IsLinkError(err)) {
    return "it is a symbolic link, which kelto never follows";
  }
  if (IsSecondNameError(err)) {
    return "it has another name (a hard link), which kelto never writes "
           "through";
  }
  return ErrorText(err);
}

std::string Shown(std::string_view path) {
  std::string shown;
  for (char c : path) {
    if (IsAsciiControl(c)) {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X",
                    static_cast<unsigned char>(c));
      shown += code;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string ShownListingPath(std::string_view path) {
  std::string host(path);
  std::replace(host.begin(), host.end(), '\\', PathSeparator());
  return Shown(host);
}

std::string ShownName(std::string_view name) {
  std::string shown;
  for (char c : name) {
    if (c == '\\') {
      shown += "\\x5C";
    } else {
      shown += Shown(std::string_view(&c, 1));
    }
  }
  return shown;
}

}  // namespace kelto
