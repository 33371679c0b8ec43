// The scan's --prune patterns (prune_rule.h).
#include "text/prune_rule.h"

namespace kelto {

// Judges the entries of a scan against a list of patterns, for one entry or for each name along a
// path. Construction turns trailing separators into a flag and notes whether a pattern needs more
// than a name; both ways of asking then go through the same loop over the patterns. `separators`
// must not be empty, and its bytes must outlive the rule, since each pattern keeps a view of them.
PruneRule::PruneRule(const std::vector<std::string>& patterns,
                     const PatternRules& rules, std::string_view separators)
    : separator_(separators.front()) {
  for (std::string pattern : patterns) {
    // "node_modules/" is "node_modules" where it is a directory.
    bool directories_only = false;
    while (!pattern.empty() &&
           separators.find(pattern.back()) != std::string_view::npos) {
      pattern.pop_back();
      directories_only = true;
    }
    PathPattern made(std::move(pattern), rules, separators);
    if (!made.OfNames()) needs_paths_ = true;
    patterns_.push_back({std::move(made), directories_only});
  }
}

PruneRule::Verdict PruneRule::JudgeOne(std::string_view directory,
                                       std::string_view name, bool names_only,
                                       std::string& room) const {
  Verdict verdict = Verdict::kKept;
  for (const Pattern& one : patterns_) {
    bool matches;
    if (one.pattern.OfNames()) {
      matches = one.pattern.MatchesName(name);
    } else {
      if (names_only) continue;
      // "/proj" and ".git" make "/proj/.git"; a name right in the top gets its separator too, from
      // an empty directory.
      room.assign(directory);
      room += separator_;
      room += name;
      matches = one.pattern.Matches(room);
    }
    if (!matches) continue;
    if (!one.directories_only) return Verdict::kPruned;
    // The search goes on: a later pattern may prune the entry whatever its kind.
    verdict = Verdict::kPrunedIfDirectory;
  }
  return verdict;
}

PruneRule::Verdict PruneRule::Judge(std::string_view directory,
                                    std::string_view name,
                                    std::string& room) const {
  return JudgeOne(directory, name, false, room);
}

PruneRule::Verdict PruneRule::JudgePath(std::string_view path,
                                        bool names_only) const {
  std::string room;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(separator_, start);
    const std::string_view name = path.substr(start, end - start);
    // In "/proj/.git" the name at 1 has the directory "", and the one at 6 has "/proj". The empty
    // name before the first separator is passed over.
    const std::string_view directory =
        path.substr(0, start == 0 ? 0 : start - 1);
    if (end == std::string_view::npos) {
      return name.empty() ? Verdict::kKept
                          : JudgeOne(directory, name, names_only, room);
    }
    // A directory on the way: pruned whatever its pattern asks of kinds.
    if (!name.empty() &&
        JudgeOne(directory, name, names_only, room) != Verdict::kKept) {
      return Verdict::kPruned;
    }
    start = end + 1;
  }
}

}  // namespace kelto
