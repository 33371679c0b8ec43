// The listings made ahead (listing_ahead.h), from the kept tree's index.
#include "interpreter/listing_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "interpreter/linux/kept_run.h"
#include "interpreter/linux/kept_tree.h"
#include "platform/ending.h"
#include "platform/posix/signals.h"
#include "text/ascii.h"

namespace kelto {

namespace {

// How many listings may stand made and not taken: one for the next walk,
// one being made behind it.
constexpr std::size_t kMadeAhead = 2;

// How often the walk's thread, waiting for a listing, looks for an ending
// signal.
constexpr auto kSignalLook = std::chrono::milliseconds(2);

// One listing to make: its pattern, and once made, its lines (none when it
// was stopped, passed its room or found no memory).
struct Listing {
  std::string pattern;
  std::optional<Lines> lines;
};

// The listings being made ahead, and their thread. Everything under `mutex`
// but what the thread alone touches while it makes a listing.
struct Ahead {
  std::string top_path;
  std::uint64_t index = 0;  // the number of the index they are made from
  ListingSort sort = nullptr;
  std::size_t room = 0;     // the most host memory their lines may take
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;  // a listing made, taken, or a stop
  std::deque<Listing> listings;     // those not taken yet, in order
  std::size_t made = 0;             // how many of them, from the front, are
  std::size_t held = 0;             // the memory of their lines
  bool ended = false;               // the thread has ended
  std::thread thread;
};

// Trivially destroyed, so that the kept tree's end may drop it whichever
// of the two ends first; what is left is dropped at the latest when the
// process exits.
Ahead* ahead = nullptr;
struct DroppedAtExit {
  ~DroppedAtExit() { DropListingAhead(); }
} dropped_at_exit;

// Lists in each directory that the index hands over what a walk served
// whole lists there (ListServedWhole), then sorts the lines as SORT does.
// Stopped, past `room` or without memory, it leaves nothing.
std::optional<Lines> Make(const std::string& pattern,
                          const std::string& top_path, std::size_t room,
                          ListingSort sort, const std::atomic<bool>& stop) {
  try {
    Lines lines;
    std::string path;
    // Looked at for each directory and each line: a directory of many
    // entries is no reason to wait long.
    auto go_on = [&] {
      if (stop.load(std::memory_order_relaxed) || lines.Cost() > room) {
        throw ListingStopped();
      }
    };
    const char initial = pattern[0];
    const bool listed = kept.index.List(
        static_cast<unsigned char>(AsciiUpper(initial)),
        [&](std::string_view below, const DirectoryEntries& entries) {
          go_on();
          path.assign(top_path);
          path += below;
          entries.ForEachOfInitial(initial, [&](const DirectoryEntry& entry) {
            if (!ListsEntry(pattern, entry)) return;
            lines.Add(path, entry.name);
            go_on();
          });
        });
    if (!listed) return std::nullopt;
    sort(lines, &stop);
    return lines;
  } catch (const ListingStopped&) {
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

// The thread: makes each listing in turn while fewer than kMadeAhead stand
// made, until all are made or it is stopped.
void MakeAll(Ahead& work) {
  std::unique_lock<std::mutex> lock(work.mutex);
  for (;;) {
    work.changed.wait(lock, [&] {
      return work.stop || work.made == work.listings.size() ||
             work.made < kMadeAhead;
    });
    if (work.stop || work.made == work.listings.size()) break;
    const std::string pattern = work.listings[work.made].pattern;
    const std::size_t room = work.room - std::min(work.room, work.held);
    lock.unlock();
    std::optional<Lines> lines =
        Make(pattern, work.top_path, room, work.sort, work.stop);
    lock.lock();
    // The walk's thread takes only listings made, from the front: this one
    // is still the first one not made.
    Listing& listing = work.listings[work.made++];
    listing.lines = std::move(lines);
    if (listing.lines) work.held += listing.lines->Cost();
    work.changed.notify_all();
  }
  work.ended = true;
  work.changed.notify_all();
}

// The listings locked, when the next one not taken is of `pattern`; else
// every one is dropped, and no lock is held.
std::unique_lock<std::mutex> LockedAt(std::string_view pattern) {
  if (ahead == nullptr) return {};
  std::unique_lock<std::mutex> lock(ahead->mutex);
  if (!ahead->listings.empty() && ahead->listings.front().pattern == pattern) {
    return lock;
  }
  lock.unlock();
  DropListingAhead();
  return {};
}

}  // namespace

void ListAhead(const std::vector<std::string>& patterns,
               std::string_view top_path, ListingSort sort) {
  if (ahead != nullptr) {
    std::unique_lock<std::mutex> lock(ahead->mutex);
    const bool same =
        !ahead->stop && ahead->top_path == top_path &&
        ahead->index == kept.index.Made() &&
        std::equal(patterns.begin(), patterns.end(), ahead->listings.begin(),
                   ahead->listings.end(),
                   [](const std::string& pattern, const Listing& listing) {
                     return pattern == listing.pattern;
                   });
    lock.unlock();
    if (same) return;
    DropListingAhead();
  }
  if (patterns.empty() || kept.disabled || !kept.whole.sealed) return;
  // The walk that left the tree sealed made no index (the first walk goes
  // directory by directory): it is made here, once, as the next walk would
  // make it, so that the next walk's listing too is made ahead.
  kept.index.MakeOnce(*kept.top, kept.whole.cost, kept_tree_knobs.budget);
  if (kept.index.Made() == 0) return;
  const std::size_t used = kept.whole.cost + kept.index.Cost();
  if (used >= kept_tree_knobs.budget) return;
  auto work = std::make_unique<Ahead>();
  work->top_path = top_path;
  work->index = kept.index.Made();
  work->sort = sort;
  work->room = kept_tree_knobs.budget - used;
  for (const std::string& pattern : patterns) {
    work->listings.push_back({pattern, std::nullopt});
  }
  try {
    const SignalsBlocked blocked;  // signals are the walk's thread's
    work->thread = std::thread(MakeAll, std::ref(*work));
  } catch (const std::system_error&) {
    return;  // no thread: the next walks list as ever
  }
  ahead = work.release();
}

std::optional<ListingAheadOf> NextListingAhead(std::string_view pattern) {
  const std::unique_lock<std::mutex> lock = LockedAt(pattern);
  if (!lock) return std::nullopt;
  return ListingAheadOf{ahead->index, ahead->top_path};
}

std::optional<Lines> TakeListingAhead(std::string_view pattern) {
  std::unique_lock<std::mutex> lock = LockedAt(pattern);
  if (!lock) return std::nullopt;
  while (ahead->made == 0 && !ahead->ended) {
    if (PendingSignal() != 0) {
      ahead->stop = true;  // acted on by the walk's thread once dropped
      ahead->changed.notify_all();
    }
    ahead->changed.wait_for(lock, kSignalLook);
  }
  std::optional<Lines> taken;
  if (ahead->made > 0) {
    taken = std::move(ahead->listings.front().lines);
    ahead->listings.pop_front();
    --ahead->made;
    if (taken) ahead->held -= taken->Cost();
    ahead->changed.notify_all();
  }
  const bool more = !ahead->listings.empty() && !ahead->stop;
  lock.unlock();
  if (!taken || !more) DropListingAhead();
  return taken;
}

void DropListingAhead() {
  if (ahead == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(ahead->mutex);
    ahead->stop = true;
  }
  ahead->changed.notify_all();
  ahead->thread.join();
  delete std::exchange(ahead, nullptr);
}

}  // namespace kelto
