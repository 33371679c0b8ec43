// The scan's --prune patterns: the entries that no walk lists or enters.
// Each pattern is matched as the view's exclusion patterns are
// (path_pattern.h), against the entry's path below the scanned top with a
// separator before each name ("/proj/.git"); one that ends with a
// separator matches directories alone, by the rest of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/path_pattern.h"
#include "text/pattern.h"

namespace kelto {

class PruneRule {
 public:
  PruneRule() = default;
  // `separators` as PathPattern takes them: the first is the one that the
  // paths handed to the rule are written with.
  PruneRule(const std::vector<std::string>& patterns, const PatternRules& rules,
            std::string_view separators);

  bool empty() const { return patterns_.empty(); }
  char separator() const { return separator_; }
  // Whether a pattern reaches beyond an entry's own name, so that the
  // entry's path below the top must be handed to Prunes().
  bool NeedsPaths() const { return needs_paths_; }

  enum class Verdict { kKept, kPruned, kPrunedIfDirectory };

  // What becomes of the entry `name` of the directory whose path below the
  // top is `directory` ("" for the top itself; with NeedsPaths() false it
  // is not looked at). Every directory above the entry was kept, so a
  // pattern of names looks at the entry's own. `room` holds its path.
  Verdict Judge(std::string_view directory, std::string_view name,
                std::string& room) const;

  // Whether an entry of that name, a directory when `is_directory`, is
  // pruned.
  bool Prunes(std::string_view directory, std::string_view name,
              bool is_directory, std::string& room) const {
    const Verdict verdict = Judge(directory, name, room);
    return verdict == Verdict::kPruned ||
           (verdict == Verdict::kPrunedIfDirectory && is_directory);
  }

  // What becomes of the entry at `path`, each of whose names stands behind
  // a separator: its path below the top, or with `names_only` a path that
  // does not lie below it, which only the patterns of names judge, name by
  // name. Every directory on its way is judged too, as a directory: kPruned
  // when one of them is pruned.
  Verdict JudgePath(std::string_view path, bool names_only) const;

 private:
  struct Pattern {
    PathPattern pattern;
    bool directories_only;
  };

  Verdict JudgeOne(std::string_view directory, std::string_view name,
                   bool names_only, std::string& room) const;

  std::vector<Pattern> patterns_;
  char separator_ = '/';
  bool needs_paths_ = false;
};

}  // namespace kelto
