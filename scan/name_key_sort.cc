// The name-key sort: the extraction of a path's NameKey with the remembered
// backslash position, the exchange sort of neighbouring slots (on spans of
// the paths in the unlimited area), and the stable radix sort that gives its
// result in far fewer steps where that is provably the same.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "interpreter/name_rules.h"
#include "platform/data_area.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "scan/state.h"
#include "text/byte_sort.h"

namespace kelto {

namespace {

// A path of the table as the span exchange sort sees it: its bytes in the
// PathTable, which stay where they are while the sort runs, its length, the
// position of its last backslash counted from 1 (0 for none), its slot, and
// with a backslash the first 8 bytes of its own key as a number (HeadOf).
struct Span {
  const char* bytes;
  int length;
  int backslash;
  int slot;
  std::uint64_t head;
};

// A key as the span exchange sort holds it; `own` when it is its path's
// own key, so that `head` stands for its first 8 bytes.
struct SpanKey {
  std::string_view text;
  std::uint64_t head = 0;
  bool own = false;
};

// The first 8 bytes of `text`, the first the most significant, padded with
// zeros: two heads that differ are in the texts' byte order.
std::uint64_t HeadOf(std::string_view text) {
  std::uint64_t head = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    head = head << 8 |
           (k < text.size() ? static_cast<unsigned char>(text[k]) : 0U);
  }
  return head;
}

// The exchange sort's comparison of two keys, by their heads where both
// have one and these differ. A zero of the padding meets a byte that is
// not zero (the shorter text first) or the keys are compared whole.
bool KeyBefore(const SpanKey& a, const SpanKey& b) {
  if (a.own && b.own && a.head != b.head) return a.head < b.head;
  return a.text < b.text;
}

// A slot's name key, for the stable sort.
struct Keyed {
  std::string_view key;
  int slot;
};

}  // namespace

void ExtractNameKey(int slot, std::string& key) {
  const std::string& path = PathTable[slot];
  const int length = static_cast<int>(path.size());
  // Only the last backslash counts, so the scan runs from the end; a path
  // without one leaves LastBackslashPos as the extraction before it left it.
  for (int position = length; position >= 1; --position) {
    if (path[position - 1] == '\\') {
      LastBackslashPos = position;
      break;
    }
  }
  const int count = length - LastBackslashPos;
  if (count < 0) Fail(kIllegalFunctionCall);
  const std::string_view name = std::string_view(path).substr(length - count);
  // Under a loosening the key is the loosened name, charged at its length.
  if (NameLoosening().any()) return StoreText(key, NameKey(name));
  StoreText(key, name);
}

void ExchangeSort() {
  // Paths without a backslash take their keys from their neighbours, and the
  // sweeps may then swap the same slots back and forth for ever; n sweeps
  // are always enough when every path holds a backslash.
  for (int sweep = 1;; ++sweep) {
    ExtractNameKey(1, PreviousKey);
    for (int slot = 2; slot <= LineCount; ++slot) {
      if (slot % kPollInterval == 0) PollSignal();
      ExtractNameKey(slot, CurrentKey);
      if (CurrentKey < PreviousKey) {
        PathTable[slot - 1].swap(PathTable[slot]);
        ExchangeFlag = 1;
      }
      ExtractNameKey(slot, PreviousKey);
    }
    if (ExchangeFlag == 0) return;
    ExchangeFlag = 0;
    if (sweep >= LineCount) return;
  }
}

void SpanExchangeSort() {
  const int n = LineCount;
  std::vector<Span> lines(static_cast<std::size_t>(n) + 1);
  for (int slot = 1; slot <= n; ++slot) {
    const std::string& path = PathTable[slot];
    const std::size_t last = path.rfind('\\');
    const bool own = last != std::string::npos;
    lines[slot] = {path.data(), static_cast<int>(path.size()),
                   own ? static_cast<int>(last) + 1 : 0, slot,
                   own ? HeadOf(std::string_view(path).substr(last + 1)) : 0};
  }
  // What the two key strings would hold by now, when they were stored to.
  int position = LastBackslashPos;
  SpanKey previous, current;
  bool previous_stored = false, current_stored = false;
  // Leaves the table, the keys and the position as the exchange sort would
  // have left them at this point; the keys are copied before the paths
  // move, since short paths carry their bytes with them.
  auto settle = [&] {
    const std::string previous_key(previous.text), current_key(current.text);
    std::vector<std::string> sorted(PathTable.size());
    for (int slot = 1; slot <= n; ++slot) {
      sorted[slot] = std::move(PathTable[lines[slot].slot]);
    }
    PathTable.swap(sorted);
    if (current_stored) StoreText(CurrentKey, current_key);
    if (previous_stored) StoreText(PreviousKey, previous_key);
    LastBackslashPos = position;
  };
  // ExtractNameKey on a span: the same key, failure and position.
  auto key = [&](const Span& line) {
    if (line.backslash != 0) position = line.backslash;
    if (line.length < position) {
      settle();
      Fail(kIllegalFunctionCall);
    }
    return SpanKey{
        std::string_view(line.bytes + position,
                         static_cast<std::size_t>(line.length - position)),
        line.head, line.backslash != 0};
  };
  for (int sweep = 1;; ++sweep) {
    previous = key(lines[1]);
    previous_stored = true;
    for (int slot = 2; slot <= n; ++slot) {
      if (slot % kPollInterval == 0 && PendingSignal() != 0) {
        settle();
        PollSignal();
      }
      current = key(lines[slot]);
      current_stored = true;
      if (KeyBefore(current, previous)) {
        std::swap(lines[slot - 1], lines[slot]);
        ExchangeFlag = 1;
        previous = key(lines[slot]);
      } else {
        // The same path again, with the position it has just set or left.
        previous = current;
      }
    }
    if (ExchangeFlag == 0) break;
    ExchangeFlag = 0;
    if (sweep >= n) break;
  }
  settle();
}

bool StableKeySortIsExact() {
  if (LineCount < 1) return false;
  // The unlimited area has room for any keys: a backslash in every path is
  // all it takes.
  if (DataAreaUnlimited()) return EveryPathHoldsABackslash();
  long longest_room = 0;
  const bool loosened = NameLoosening().any();
  for (int slot = 1; slot <= LineCount; ++slot) {
    const std::string& path = PathTable[slot];
    const std::size_t last = path.rfind('\\');
    if (last == std::string::npos) return false;
    const std::size_t key_length =
        loosened ? NameKey(std::string_view(path).substr(last + 1)).size()
                 : path.size() - last - 1;
    longest_room = std::max(longest_room, TextRoom(key_length));
  }
  // A key is charged before the one it replaces is released, so the two
  // keys and a third stand at once; the keys carried from the pass before
  // are still charged in FreeRoom, and released as the sort goes on.
  return FreeRoom() >= 3 * longest_room;
}

void StableKeySort() {
  // Every name key is fixed by its own path, and the exchange sort swaps
  // only neighbours whose keys are in strictly the wrong byte order: its
  // result is the stable sort by key, which it reaches within n sweeps.
  std::vector<Keyed> order;
  order.reserve(static_cast<std::size_t>(LineCount));
  // Under a loosening the keys are made once each, in host memory.
  // Reserved whole, so that no key moves while the views of it stand.
  const bool loosening = NameLoosening().any();
  std::vector<std::string> loosened;
  if (loosening) loosened.reserve(order.capacity());
  for (int slot = 1; slot <= LineCount; ++slot) {
    std::string_view path = PathTable[slot];
    std::string_view key = path.substr(path.rfind('\\') + 1);
    if (loosening) key = loosened.emplace_back(NameKey(key));
    order.push_back({key, slot});
  }
  std::vector<Keyed> spare(order.size());
  ByteRadixSort(
      order.data(), order.data() + order.size(), spare.data(), kRawByteOrder,
      [](const Keyed& keyed) { return keyed.key; },
      [](const Keyed& a, const Keyed& b) { return a.key < b.key; },
      [](Keyed*, Keyed*) {},  // equal keys stay in the listing's order
      [] { PollSignal(); });
  std::vector<std::string> sorted(PathTable.size());
  for (int slot = 1; slot <= LineCount; ++slot) {
    sorted[slot] = std::move(PathTable[order[slot - 1].slot]);
  }
  PathTable.swap(sorted);
  // The exchange sort ends on a sweep without an exchange, whose last two
  // extractions are of slot n: the same keys, position and room follow.
  if (LineCount >= 2) ExtractNameKey(LineCount, CurrentKey);
  ExtractNameKey(LineCount, PreviousKey);
  ExchangeFlag = 0;
}

void NameKeySort() {
  if (StableKeySortIsExact()) {
    StableKeySort();
  } else if (DataAreaUnlimited() && !NameLoosening().any()) {
    // Its spans hold the names' own bytes; a loosened key is made anew.
    SpanExchangeSort();
  } else {
    ExchangeSort();
  }
}

}  // namespace kelto
