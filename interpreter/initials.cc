// The initials of the tree (initials.h).
#include "interpreter/initials.h"

#include <map>
#include <set>

#include "interpreter/directory_walk.h"
#include "interpreter/listing_command.h"
#include "interpreter/name_rules.h"
#include "platform/diagnostics.h"
#include "platform/directories.h"
#include "text/ascii.h"

namespace kelto {

namespace {

// Counts the names of a walk of names only by their initials.
class Counter final : public NameSink {
 public:
  void Name(std::string_view directory, const DirectoryEntry& entry) override {
    // Under a loosening a name belongs to the pass of its key's initial.
    const std::string_view name = entry.Narrowed();
    if (name.empty() || IsAsciiLetterOrDigit(name[0])) return;
    const std::size_t length = FirstCharacter(name);
    const std::string initial(name.substr(0, length == 0 ? 1 : length));
    if (length == 0) invalid_leads_.insert(initial);
    Seen& seen = seen_[initial];
    if (seen.entries++ == 0) {
      seen.order = next_++;
      seen.first = ShownListingPath(directory);
      seen.first += PathSeparator();
      seen.first +=
          entry.uncarriable ? std::string(entry.shown) : ShownName(entry.name);
    }
  }
  void Restart() override {
    seen_.clear();
    invalid_leads_.clear();
    next_ = 0;
  }

  // The initials, those that share a byte that begins no valid character
  // taken as that byte; and where the interpreter's DIR folds every letter
  // (cmd), those equal under that folding as one, spelt as the first name
  // met spells it.
  std::vector<TreeInitial> Initials() const {
    std::map<std::string, Seen> merged;
    for (const auto& [bytes, seen] : seen_) {
      const std::string lead = bytes.substr(0, 1);
      Merge(merged[invalid_leads_.count(lead) != 0 ? lead : bytes], bytes,
            seen);
    }
    if (CommandsFoldAndListShortNames()) {
      std::map<std::string, Seen> folded;
      for (const auto& [bytes, seen] : merged) {
        Merge(folded[FoldedAsFileNames(bytes)], seen.spelt, seen);
      }
      merged.clear();
      for (auto& [key, seen] : folded) merged[seen.spelt] = std::move(seen);
    }
    std::vector<TreeInitial> initials;
    for (const auto& [bytes, seen] : merged) {
      initials.push_back(
          {bytes, seen.entries, seen.first, CommandCarriesInitial(bytes)});
    }
    return initials;
  }

 private:
  struct Seen {
    std::size_t entries = 0;
    std::size_t order = 0;  // where its first name stands in walk order
    std::string first;
    std::string spelt;  // the initial as that first name spells it
  };

  // Takes `seen`, of the initial spelt `bytes`, into `into`.
  static void Merge(Seen& into, const std::string& bytes, const Seen& seen) {
    if (into.entries == 0 || seen.order < into.order) {
      into.order = seen.order;
      into.first = seen.first;
      into.spelt = seen.spelt.empty() ? bytes : seen.spelt;
    }
    into.entries += seen.entries;
  }
  std::map<std::string, Seen> seen_;  // by the initial's bytes
  std::set<std::string> invalid_leads_;
  std::size_t next_ = 0;
};

}  // namespace

std::vector<TreeInitial> InitialsBelow() {
  Counter counter;
  WalkNames(counter);
  return counter.Initials();
}

}  // namespace kelto
