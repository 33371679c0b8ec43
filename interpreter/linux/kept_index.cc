// The index of the whole kept tree (kept_index.h).
#include "interpreter/linux/kept_index.h"

#include <algorithm>
#include <bit>
#include <new>
#include <string>
#include <utility>

namespace kelto {

namespace {

// The initials of names as words of 64 bits.
constexpr std::size_t kInitialWords = 256 / 64;
constexpr DirectoryEntries::Initials kInitialWord(~std::uint64_t{0});

// The indexes made so far in this run: each one's number.
std::uint64_t indexes_made = 0;

}  // namespace

void WholeIndex::MakeOnce(const KeptNode& top, std::size_t tree_cost,
                          std::size_t budget) {
  if (tried_) return;
  try {
    Make(top);
    if (tree_cost + Cost() > budget) {
      Drop();
    } else {
      made_ = ++indexes_made;
    }
  } catch (const std::bad_alloc&) {
    Drop();
  }
  tried_ = true;
}

bool WholeIndex::List(unsigned char initial,
                      const Traversal::ServedDirectory& list,
                      bool naming) const {
  if (directories_.empty() || (!naming && unlisted_.test(initial))) {
    return false;
  }
  // The path of the directory listed last, and for each directory on its
  // way from the top, that directory's place and the length of its path.
  // Directories come in walk order, so the next one's way leaves this one's
  // at a directory on it: only the names below that one are added.
  std::string path;
  std::vector<std::pair<std::uint32_t, std::size_t>> way = {{0, 0}};
  std::vector<std::uint32_t> below;
  // Places on the way rise from the top, so a search finds the meeting.
  auto on_way = [&](std::uint32_t parent) {
    const auto found = std::lower_bound(
        way.begin(), way.end(), parent,
        [](const auto& step, std::uint32_t p) { return step.first < p; });
    return found != way.end() && found->first == parent ? found : way.end();
  };
  for (const std::uint32_t place : of_initial_[initial]) {
    below.clear();
    std::uint32_t at = place;
    auto meeting = on_way(at);
    while (meeting == way.end()) {
      below.push_back(at);
      at = directories_[at].parent;
      meeting = on_way(at);
    }
    way.erase(meeting + 1, way.end());
    path.resize(meeting->second);
    for (auto step = below.rbegin(); step != below.rend(); ++step) {
      path += '\\';
      path += directories_[*step].node->name;
      way.emplace_back(*step, path.size());
    }
    list(path, directories_[place].node->entries);
  }
  return true;
}

bool WholeIndex::IndexEntries(std::size_t part, std::size_t parts,
                              const std::atomic<bool>& stop) const {
  for (std::size_t place = part; place < directories_.size(); place += parts) {
    if (stop.load(std::memory_order_relaxed)) return false;
    directories_[place].node->entries.MakeIndexes();
  }
  return true;
}

void WholeIndex::Make(const KeptNode& top) {
  std::vector<std::pair<const KeptNode*, std::uint32_t>> pending = {{&top, 0}};
  while (!pending.empty()) {
    const auto [node, parent] = pending.back();
    pending.pop_back();
    const auto place = static_cast<std::uint32_t>(directories_.size());
    directories_.push_back({node, parent});
    unlisted_ |= node->entries.InitialsOfUnlistedNames();
    // The initials a word of 64 at a time, each set bit in turn.
    const DirectoryEntries::Initials initials = node->entries.InitialsOfNames();
    for (std::size_t word = 0; word < kInitialWords; ++word) {
      std::uint64_t bits =
          ((initials >> (64 * word)) & kInitialWord).to_ullong();
      for (; bits != 0; bits &= bits - 1) {
        of_initial_[64 * word +
                    static_cast<std::size_t>(std::countr_zero(bits))]
            .push_back(place);
      }
    }
    for (auto child = node->children.rbegin(); child != node->children.rend();
         ++child) {
      pending.emplace_back(child->get(), place);
    }
  }
}

std::size_t WholeIndex::Cost() const {
  std::size_t cost = directories_.capacity() * sizeof(Directory);
  for (const auto& list : of_initial_)
    cost += list.capacity() * sizeof(list[0]);
  return cost;
}

}  // namespace kelto
