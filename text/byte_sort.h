// Texts by their bytes: the first byte at which two differ, found a word at
// a time, and a most-significant-byte radix sort of texts by their bytes,
// each byte mapped through an order of the 256 bytes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelto {

// The first position from `k` on where `a` and `b` hold different bytes, or
// `end`; eight bytes at a time where the host's byte order allows.
inline std::size_t FirstDifference(const char* a, const char* b, std::size_t k,
                                   std::size_t end) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= end; k += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      if (x != y) {
        return k + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
      }
    }
  }
  while (k < end && a[k] == b[k]) ++k;
  return k;
}

// The order of bytes in which each byte stands for itself.
inline constexpr std::array<unsigned char, 256> kRawByteOrder = [] {
  std::array<unsigned char, 256> order{};
  for (int byte = 0; byte < 256; ++byte) {
    order[byte] = static_cast<unsigned char>(byte);
  }
  return order;
}();

// Orders [first, last) by the texts `text(item)` (string_views that stay
// valid meanwhile), their bytes mapped through `order`, a text before every
// longer one that it begins; `before` must be a strict weak order that
// agrees with that one. Items whose mapped texts are equal keep their order,
// then `ties(first, last)` may order each run of them further. `spare`
// holds as many items as the range. Runs shorter than 24 are sorted by
// insertion with `before`; the sort loops on its largest bucket, so its
// recursion stays within log2 of the count. `poll()` is called at each
// distribution, so that a long sort can be stopped (by what it throws).
template <typename Item, typename Text, typename Before, typename Ties,
          typename Poll>
void ByteRadixSort(Item* first, Item* last, Item* spare,
                   const std::array<unsigned char, 256>& order, Text text,
                   Before before, Ties ties, Poll poll, std::size_t depth = 0) {
  constexpr std::ptrdiff_t kInsertionRun = 24;
  // The bucket of an item at `depth`: 0 when its text ends before, else
  // 1 + its mapped byte.
  auto bucket = [&](const Item& item) -> std::size_t {
    const std::string_view bytes = text(item);
    return depth < bytes.size()
               ? 1 +
                     std::size_t{
                         order[static_cast<unsigned char>(bytes[depth])]}
               : 0;
  };
  while (last - first >= kInsertionRun) {
    poll();
    // start[b + 1] counts bucket b, then becomes the end of bucket b.
    std::array<std::size_t, 258> start{};
    for (const Item* k = first; k != last; ++k) ++start[bucket(*k) + 1];
    const auto count = static_cast<std::size_t>(last - first);
    std::size_t largest = 0;
    for (std::size_t b = 1; b < 257; ++b) {
      if (start[b + 1] > start[largest + 1]) largest = b;
    }
    if (start[largest + 1] == count) {
      if (largest == 0) {  // every text ends here: all are equal
        ties(first, last);
        return;
      }
      // One byte shared by all: skip every byte that all share as they are.
      const std::string_view head = text(*first);
      std::size_t shared = head.size();
      for (const Item* k = first + 1; k != last && shared > depth + 1; ++k) {
        const std::string_view other = text(*k);
        shared = FirstDifference(head.data(), other.data(), depth + 1,
                                 std::min(shared, other.size()));
      }
      depth = std::max(depth + 1, shared);
      continue;
    }
    for (std::size_t b = 0; b < 257; ++b) start[b + 1] += start[b];
    std::array<std::size_t, 258> next = start;
    for (Item* k = first; k != last; ++k) spare[next[bucket(*k)]++] = *k;
    std::copy(spare, spare + count, first);
    if (start[1] > 1) ties(first, first + start[1]);
    for (std::size_t b = 1; b < 257; ++b) {
      if (b == largest || start[b + 1] - start[b] < 2) continue;
      ByteRadixSort(first + start[b], first + start[b + 1], spare, order, text,
                    before, ties, poll, depth + 1);
    }
    if (largest == 0) return;
    last = first + start[largest + 1];
    first += start[largest];
    ++depth;
  }
  for (Item* k = first + 1; k < last; ++k) {
    const Item moved = *k;
    Item* hole = k;
    for (; hole != first && before(moved, *(hole - 1)); --hole) {
      *hole = *(hole - 1);
    }
    *hole = moved;
  }
}

}  // namespace kelto
