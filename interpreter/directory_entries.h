// One directory's entries as the host read them, packed in one buffer: a
// directory of any size costs its names' bytes and a few more each, not an
// allocation each.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/name_rules.h"
#include "text/ascii.h"
#include "text/list_lines.h"

namespace kelto {

struct DirectoryEntry {
  // The name's bytes. Where the host's name holds a character that the
  // listing's bytes cannot carry, its form for matching: one byte per
  // character, 0x01 for each that cannot be carried.
  std::string_view name;
  // For such a name, how a message shows it; else empty.
  std::string_view shown;
  std::uint64_t id = 0;      // for a directory, what the host knows it by
  bool directory = false;    // a directory to descend into (no link to one)
  bool uncarriable = false;  // the name holds such a character
  // Set by DirectoryEntries: the name holds a byte that a listing line
  // cannot carry (HoldsUnlistable), found once when the entry is added.
  bool unlistable = false;
  std::size_t index = 0;     // its place among the directory's entries
  // Set by DirectoryEntries under a loosening (-i, --normalize,
  // --ignore-extension): the first character of the name's key, found once
  // when the entry is added; empty otherwise.
  std::string_view key_initial = {};

  // Whether a listing line can carry its name; a walk names the others
  // instead of listing or entering them.
  bool Listable() const { return !uncarriable && !unlistable; }
  // What a pass narrows the entry by, from its first bytes: its key's
  // initial under a loosening, else its name.
  std::string_view Narrowed() const {
    return key_initial.empty() ? name : key_initial;
  }
};

class DirectoryEntries {
 public:
  // Each entry: a byte of flags (directory, uncarriable, unlistable,
  // keyed), for a directory its id (8 bytes), the name's length (2 bytes)
  // and the name, for an uncarriable name the same of its shown form, and
  // under a loosening the same of its key's initial.
  void Add(const DirectoryEntry& entry) {
    by_initial_.clear();
    initials_known_ = false;
    const bool keyed = NameLoosening().any() && !entry.name.empty();
    const char flags =
        static_cast<char>((entry.directory ? kDirectory : 0) |
                          (entry.uncarriable ? kUncarriable : 0) |
                          (HoldsUnlistable(entry.name) ? kUnlistable : 0) |
                          (keyed ? kKeyed : 0));
    bytes_ += flags;
    if (entry.directory) {
      Append(&entry.id, sizeof entry.id);
      ++directories_;
    }
    AddText(entry.name);
    if (entry.uncarriable) AddText(entry.shown);
    if (keyed) AddText(KeyInitial(NameKey(entry.name)));
  }

  // The first character of `key`, a byte that begins none taken alone.
  static std::string KeyInitial(std::string_view key) {
    const std::size_t length = FirstCharacter(key);
    return std::string(key.substr(0, length == 0 ? 1 : length));
  }
  void clear() {
    bytes_.clear();
    directories_ = 0;
    by_initial_.clear();
    initials_known_ = false;
  }
  bool empty() const { return bytes_.empty(); }
  // How many of them are directories to descend into.
  std::size_t Directories() const { return directories_; }
  // The host memory it holds.
  std::size_t Capacity() const { return bytes_.capacity(); }

  class Iterator {
   public:
    const DirectoryEntry& operator*() const { return entry_; }
    const DirectoryEntry* operator->() const { return &entry_; }
    Iterator& operator++() {
      at_ = end_of_entry_;
      ++entry_.index;
      Decode();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    friend class DirectoryEntries;
    Iterator(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {
      Decode();
    }
    void Decode() {
      if (at_ >= bytes_.size()) return;
      std::size_t k = at_;
      const auto flags = static_cast<unsigned char>(bytes_[k++]);
      entry_.directory = (flags & kDirectory) != 0;
      entry_.uncarriable = (flags & kUncarriable) != 0;
      entry_.unlistable = (flags & kUnlistable) != 0;
      entry_.id = 0;
      if (entry_.directory) {
        std::memcpy(&entry_.id, bytes_.data() + k, sizeof entry_.id);
        k += sizeof entry_.id;
      }
      entry_.name = Text(k);
      entry_.shown = entry_.uncarriable ? Text(k) : std::string_view();
      entry_.key_initial =
          (flags & kKeyed) != 0 ? Text(k) : std::string_view();
      end_of_entry_ = k;
    }
    // The text whose length stands at `k`; `k` moves behind it.
    std::string_view Text(std::size_t& k) const {
      std::uint16_t length;
      std::memcpy(&length, bytes_.data() + k, sizeof length);
      k += sizeof length;
      std::string_view text = bytes_.substr(k, length);
      k += length;
      return text;
    }

    std::string_view bytes_;
    std::size_t at_;
    std::size_t end_of_entry_ = 0;
    DirectoryEntry entry_;
  };

  Iterator begin() const { return Iterator(bytes_, 0); }
  Iterator end() const { return Iterator(bytes_, bytes_.size()); }

  // The folds (ASCII letters in either case) of the first bytes of names.
  using Initials = std::bitset<256>;

  // Calls `take` with every directory and every other entry whose name
  // begins with a byte that folds to `initial`'s fold, in the order read:
  // what a pattern that begins with the plain byte `initial` may list or
  // walk, and nothing it passes over. For entries that serve walk after
  // walk: the first call makes an index of them by their names' first
  // bytes (12 bytes an entry and 12 more a directory), which Add and clear
  // drop.
  template <typename Take>
  void ForEachDirectoryOrInitial(char initial, Take take) const {
    const auto [first, last] = OfInitial(initial);
    const auto directories_end =
        by_initial_.begin() + static_cast<std::ptrdiff_t>(directories_);
    auto directory = by_initial_.begin();
    auto other = first;
    for (;;) {
      // A directory of the initial comes in its place among the directories.
      while (other != last && other->directory) ++other;
      if (directory == directories_end && other == last) break;
      const bool directory_first =
          other == last ||
          (directory != directories_end && directory->index < other->index);
      Hand(take, directory_first ? *directory++ : *other++);
    }
  }

  // Calls `take` with every entry whose name begins with a byte that folds
  // to `initial`'s fold, directory or not, in the order read, from the same
  // index.
  template <typename Take>
  void ForEachOfInitial(char initial, Take take) const {
    const auto [first, last] = OfInitial(initial);
    for (auto place = first; place != last; ++place) Hand(take, *place);
  }

  // Knows the initials of the names, and makes the index of the entries
  // by initial, now where they are not yet: threads that read the entries
  // side by side then find both made, and none of them writes them.
  void MakeIndexes() const {
    KnowInitials();
    IndexByInitial();
  }

  // The folds of the first bytes of every name; found at the first call,
  // which Add and clear drop too.
  Initials InitialsOfNames() const {
    KnowInitials();
    return initials_;
  }

  // The same of the names that hold what a listing line cannot carry
  // (uncarriable or unlistable), which a walk names instead of listing.
  Initials InitialsOfUnlistedNames() const {
    KnowInitials();
    return unlisted_initials_;
  }

 private:
  // Where an entry stands: its offset, its place among the entries, the
  // fold of its name's first byte, and whether it is a directory.
  struct Place {
    std::uint32_t offset;
    std::uint32_t index;
    unsigned char initial;
    bool directory;
  };

  void IndexByInitial() const {
    if (by_initial_.empty() && !bytes_.empty()) MakeIndex();
  }

  // The places of the entries of `initial`'s fold in the index, which is
  // made here at the first call.
  std::pair<std::vector<Place>::const_iterator,
            std::vector<Place>::const_iterator>
  OfInitial(char initial) const {
    IndexByInitial();
    const auto key = static_cast<unsigned char>(AsciiUpper(initial));
    return std::equal_range(
        by_initial_.cbegin() + static_cast<std::ptrdiff_t>(directories_),
        by_initial_.cend(), Place{0, 0, key, false},
        [](const Place& a, const Place& b) { return a.initial < b.initial; });
  }

  // Calls `take` with the entry at `place`.
  template <typename Take>
  void Hand(Take& take, const Place& place) const {
    Iterator at(bytes_, place.offset);
    at.entry_.index = place.index;
    take(*at);
  }

  // Made aside and put in place whole: a lack of memory on the way (which
  // a listing made ahead outlives) leaves no part of an index behind.
  void MakeIndex() const {
    std::vector<Place> made;
    made.reserve(bytes_.size() / 8 + directories_);
    // The directories in the order read, then every entry, ordered by
    // initial and within one in the order read.
    for (const bool directories_alone : {true, false}) {
      for (Iterator it = begin(); it != end(); ++it) {
        if (directories_alone && !it->directory) continue;
        const std::string_view narrowed = it->Narrowed();
        const auto initial = static_cast<unsigned char>(
            narrowed.empty() ? 0 : AsciiUpper(narrowed.front()));
        made.push_back({static_cast<std::uint32_t>(it.at_),
                        static_cast<std::uint32_t>(it->index), initial,
                        it->directory});
      }
    }
    std::stable_sort(
        made.begin() + static_cast<std::ptrdiff_t>(directories_), made.end(),
        [](const Place& a, const Place& b) { return a.initial < b.initial; });
    by_initial_ = std::move(made);
  }

  void KnowInitials() const {
    if (initials_known_) return;
    initials_.reset();
    unlisted_initials_.reset();
    for (const DirectoryEntry& entry : *this) {
      const std::string_view narrowed = entry.Narrowed();
      if (narrowed.empty()) continue;
      const auto initial =
          static_cast<unsigned char>(AsciiUpper(narrowed[0]));
      initials_.set(initial);
      if (!entry.Listable()) unlisted_initials_.set(initial);
    }
    initials_known_ = true;
  }

  void Append(const void* data, std::size_t size) {
    bytes_.append(static_cast<const char*>(data), size);
  }
  // A host's name is far shorter than 65,536 bytes (255 on most).
  void AddText(std::string_view text) {
    const auto length = static_cast<std::uint16_t>(text.size());
    Append(&length, sizeof length);
    bytes_.append(text.data(), length);
  }

  static constexpr unsigned char kDirectory = 1;
  static constexpr unsigned char kUncarriable = 2;
  static constexpr unsigned char kUnlistable = 4;
  static constexpr unsigned char kKeyed = 8;

  std::string bytes_;
  std::size_t directories_ = 0;
  mutable std::vector<Place> by_initial_;
  // Valid while initials_known_.
  mutable Initials initials_;
  mutable Initials unlisted_initials_;
  mutable bool initials_known_ = false;
};

}  // namespace kelto
