// The initials of the tree (initials.h).
#include "interpreter/initials.h"

#include <map>
#include <set>

#include "interpreter/directory_walk.h"
#include "text/ascii.h"
#include "text/initials.h"

namespace kelto {

namespace {

// Counts the names of a walk of names only by their initials.
class Counter final : public NameSink {
 public:
  void Name(std::string_view directory, const DirectoryEntry& entry) override {
    const std::string_view name = entry.name;
    if (name.empty() || IsAsciiLetterOrDigit(name[0])) return;
    const Initial initial = InitialOf(name);
    if (!initial.valid) invalid_leads_.insert(std::string(initial.bytes));
    Seen& seen = seen_[std::string(initial.bytes)];
    if (seen.entries++ == 0) {
      seen.order = next_++;
      seen.first.assign(directory);
      seen.first += '\\';
      seen.first += entry.uncarriable ? entry.shown : entry.name;
    }
  }
  void Restart() override {
    seen_.clear();
    invalid_leads_.clear();
    next_ = 0;
  }

  // The initials, those that share a byte that begins no valid sequence
  // taken as that byte.
  std::vector<TreeInitial> Initials() const {
    std::map<std::string, Seen> merged;
    for (const auto& [bytes, seen] : seen_) {
      const std::string lead = bytes.substr(0, 1);
      const bool shared = invalid_leads_.count(lead) != 0;
      Seen& into = merged[shared ? lead : bytes];
      if (into.entries == 0 || seen.order < into.order) {
        into.order = seen.order;
        into.first = seen.first;
      }
      into.entries += seen.entries;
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
  };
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

bool CommandCarriesInitial(std::string_view initial) {
  if (initial.size() != 1) return true;
  const char c = initial[0];
  return c != '*' && c != '?' && c != '|' && c != '>' && c != ' ' &&
         !IsAsciiControl(c);  // the tab among them
}

}  // namespace kelto
