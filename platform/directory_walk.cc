// The rules that every host's walk shares: the listing's lines, the names a
// line cannot carry, and what a run's listings have named and left out.
#include "platform/directory_walk.h"

#include <set>

#include "platform/diagnostics.h"

namespace kelto {

namespace {

// What the walks of this run have named on the standard error: each thing
// once per run, not once per pass.
std::set<std::string> named;
bool left_out = false;

// A byte that a listing line cannot carry: it would split the line, end the
// file, or move the name part.
bool Unlistable(char c) {
  return c == '\\' || c == '\r' || c == '\n' || c == '\x1a';
}

}  // namespace

void Lines::Add(std::string_view directory, std::string_view name) {
  spans_.push_back({bytes_.size(), directory.size() + 1 + name.size()});
  bytes_ += directory;
  bytes_ += '\\';
  bytes_ += name;
}

void Lines::AddWhole(std::string_view line) {
  spans_.push_back({bytes_.size(), line.size()});
  bytes_ += line;
}

bool HasUnlistable(std::string_view name) {
  return std::any_of(name.begin(), name.end(), Unlistable);
}

void NameOnce(const std::string& text, bool leaves_out) {
  if (leaves_out) left_out = true;
  if (named.insert(text).second) Diagnose("DIR: " + text);
}

bool WalkLeftOut() {
  return left_out;
}

}  // namespace kelto
