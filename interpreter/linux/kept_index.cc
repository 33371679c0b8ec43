// The index of the whole kept tree (kept_index.h).
#include "interpreter/linux/kept_index.h"

#include <bit>
#include <new>
#include <string_view>
#include <utility>

namespace kelto {

namespace {

// The initials of names as words of 64 bits.
constexpr std::size_t kInitialWords = 256 / 64;
constexpr DirectoryEntries::Initials kInitialWord(~std::uint64_t{0});

}  // namespace

void WholeIndex::MakeOnce(const KeptNode& top, std::size_t tree_cost,
                          std::size_t budget) {
  if (tried_) return;
  try {
    Make(top);
    if (tree_cost + Cost() > budget) Drop();
  } catch (const std::bad_alloc&) {
    Drop();
  }
  tried_ = true;
}

bool WholeIndex::List(unsigned char initial,
                      const Traversal::ServedDirectory& list) const {
  if (directories_.empty() || unlisted_.test(initial)) return false;
  for (const std::uint32_t place : of_initial_[initial]) {
    const Directory& directory = directories_[place];
    list(
        std::string_view(paths_).substr(directory.path_at, directory.path_size),
        *directory.entries);
  }
  return true;
}

void WholeIndex::Make(const KeptNode& top) {
  std::vector<std::pair<const KeptNode*, std::size_t>> pending = {{&top, 0}};
  std::string path;
  while (!pending.empty()) {
    const auto [node, above] = pending.back();
    pending.pop_back();
    path.resize(above);
    if (node != &top) {
      path += '\\';
      path += node->name;
    }
    const auto place = static_cast<std::uint32_t>(directories_.size());
    directories_.push_back({paths_.size(), path.size(), &node->entries});
    paths_ += path;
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
      pending.emplace_back(child->get(), path.size());
    }
  }
}

std::size_t WholeIndex::Cost() const {
  std::size_t cost =
      paths_.capacity() + directories_.capacity() * sizeof(Directory);
  for (const auto& list : of_initial_)
    cost += list.capacity() * sizeof(list[0]);
  return cost;
}

}  // namespace kelto
