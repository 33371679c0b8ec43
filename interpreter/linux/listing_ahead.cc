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
#include <vector>

#include "interpreter/linux/kept_readers.h"
#include "interpreter/linux/kept_run.h"
#include "interpreter/linux/kept_tree.h"
#include "platform/ending.h"
#include "platform/posix/signals.h"
#include "text/ascii.h"

namespace kelto {

namespace {

// At most this many threads make listings, side by side: each one the
// next listing not begun, so that a large listing does not hold up the
// ones behind it. Fewer where fewer processors are left beside the walk's
// thread, and one where the tests have walks read on the walk's thread
// alone.
constexpr std::size_t kMostMakers = 3;

// The spans a listing sets aside: one for each this many bytes of its
// room, for a line with its span takes more in nearly any tree; a listing
// of more lines moves its spans as they grow.
constexpr std::size_t kLeastLineCost = 32;

// How much a listing grows by before its thread adds it to what all hold.
constexpr std::size_t kCountedStep = std::size_t{64} << 10;

// How often the walk's thread, waiting for a listing, looks for an ending
// signal.
constexpr auto kSignalLook = std::chrono::milliseconds(2);

// One listing to make: its pattern, whether it is made, and once made the
// listing (none when it was stopped, passed its room or found no memory)
// and the memory it holds.
struct Listing {
  std::string pattern;
  bool made = false;
  std::optional<ListingMade> listing;
  std::size_t cost = 0;
};

// The listings being made ahead, and their threads. Everything under
// `mutex` but what a thread alone touches while it makes its listing.
struct Ahead {
  std::string top_path;
  std::uint64_t index = 0;  // the number of the index they are made from
  ListingSort sort = nullptr;
  std::size_t room = 0;     // the most host memory their lines may take
  std::size_t makers = 1;   // how many threads make them
  std::atomic<bool> stop{false};  // dropped, or a part of the entries'
                                 // index found no memory
  std::mutex mutex;
  std::condition_variable changed;  // a part indexed, a listing made or
                                    // taken, a thread ended, or a stop
  std::deque<Listing> listings;     // those not taken yet, in order
  std::size_t begun = 0;            // how many of them, from the front, a
                                    // thread has begun
  // The memory of the lines of those being made and of those made: each
  // thread adds what its lines grow by as they grow.
  std::atomic<std::size_t> held{0};
  std::size_t indexed = 0;    // threads that have done their part of the
                              // entries' index
  std::size_t running = 0;    // threads that have not ended
  std::vector<std::thread> threads;

  // How many listings may stand begun and not taken: one for the next
  // walk, and one for each thread behind it.
  std::size_t MostBegun() const { return makers + 1; }
};

// Trivially destroyed, so that the kept tree's end may drop it whichever
// of the two ends first; what is left is dropped at the latest when the
// process exits.
Ahead* ahead = nullptr;
struct DroppedAtExit {
  ~DroppedAtExit() { DropListingAhead(); }
} dropped_at_exit;

// Lists in each directory that the index hands over what a walk of the
// pattern lists there, and keeps the texts by which it names what it
// leaves out (as Walk::List() does), then sorts the lines as SORT does.
// Stopped, with more held than `work`'s room, or without memory, it leaves
// nothing; what it held is then given back. `counted` is what it holds.
std::optional<ListingMade> Make(const std::string& pattern, Ahead& work,
                                std::size_t& counted) {
  const std::atomic<bool>& stop = work.stop;
  counted = 0;  // what this listing has added to work.held
  ListingMade made;
  Lines& lines = made.lines;
  std::size_t texts = 0;  // the memory of the texts left out
  // Adds what the listing has grown by to work.held, once it has grown by
  // kCountedStep or `all` of it is asked for: the threads count side by
  // side, so not at every line. What it has not yet added is its own.
  std::size_t grown = 0;
  auto count = [&](bool all) {
    grown = lines.Cost() + texts - counted;
    if (grown < kCountedStep && !all) return;
    work.held.fetch_add(grown, std::memory_order_relaxed);
    counted += std::exchange(grown, 0);
  };
  try {
    // All the room a listing may take is set aside at once: the host maps
    // so large a block on its own, gives it no memory until it is written
    // and gives it back whole when the listing is dropped. Grown step by
    // step instead, each thread's pool of memory kept the buffers the
    // listing grew out of, and two large listings side by side each held
    // its old buffer as it moved. A host that cannot set so much aside
    // lets the lines grow.
    try {
      lines.Reserve(work.room, work.room / kLeastLineCost);
    } catch (const std::bad_alloc&) {
    }
    std::string path;
    // Looked at for each directory and each line: a directory of many
    // entries is no reason to wait long.
    auto go_on = [&] {
      count(false);
      if (stop.load(std::memory_order_relaxed) ||
          work.held.load(std::memory_order_relaxed) + grown > work.room) {
        throw ListingStopped();
      }
    };
    const std::string& top_path = work.top_path;
    const char initial = pattern[0];
    const bool listed = kept.index.List(
        static_cast<unsigned char>(AsciiUpper(initial)),
        [&](std::string_view below, const DirectoryEntries& entries) {
          go_on();
          path.assign(top_path);
          path += below;
          entries.ForEachOfInitial(initial, [&](const DirectoryEntry& entry) {
            const bool matches = ListsEntry(pattern, entry);
            if (!entry.Listable()) {
              // Named where it would be listed or entered.
              if (!matches && !entry.directory) return;
              texts += made.left_out
                           .emplace_back(UnlistableEntryText(path, entry))
                           .capacity();
            } else if (matches) {
              lines.Add(path, entry.name);
            } else {
              return;
            }
            go_on();
          });
        },
        true);
    if (listed) {
      work.sort(lines, &stop);
      count(true);
      return made;
    }
  } catch (const ListingStopped&) {
  } catch (const std::bad_alloc&) {
  }
  work.held.fetch_sub(std::exchange(counted, 0), std::memory_order_relaxed);
  return std::nullopt;
}

// The `part`-th of the threads: first its part of the entries' index, and
// once every thread has done its part, each listing not begun in turn,
// while fewer than MostBegun() stand begun, until all are begun or it is
// stopped.
void MakeListings(Ahead& work, std::size_t part) {
  bool indexed = false;
  try {
    indexed = kept.index.IndexEntries(part, work.makers, work.stop);
  } catch (const std::bad_alloc&) {
  }
  std::unique_lock<std::mutex> lock(work.mutex);
  if (!indexed) work.stop = true;
  ++work.indexed;
  work.changed.notify_all();
  for (;;) {
    work.changed.wait(lock, [&] {
      return work.stop ||
             (work.indexed == work.makers &&
              (work.begun == work.listings.size() ||
               work.begun < work.MostBegun()));
    });
    if (work.stop || work.begun == work.listings.size()) break;
    // Listings are taken from the front only once made: this one stays in
    // its place, and the deque keeps it where it is while others go.
    Listing& listing = work.listings[work.begun++];
    const std::string pattern = listing.pattern;
    lock.unlock();
    std::size_t cost = 0;
    std::optional<ListingMade> made = Make(pattern, work, cost);
    lock.lock();
    listing.listing = std::move(made);
    listing.cost = cost;
    listing.made = true;
    work.changed.notify_all();
  }
  --work.running;
  work.changed.notify_all();
}

// How many threads make listings.
std::size_t Makers() {
  const std::size_t beside = reader_knobs.threads != 0
                                 ? reader_knobs.threads - 1
                                 : UsableProcessors() - 1;
  return std::clamp<std::size_t>(beside, 1, kMostMakers);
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
  work->makers = Makers();
  for (const std::string& pattern : patterns) {
    work->listings.emplace_back().pattern = pattern;
  }
  work->running = work->makers;
  work->threads.reserve(work->makers);
  ahead = work.release();
  try {
    const SignalsBlocked blocked;  // signals are the walk's thread's
    for (std::size_t part = 0; part < ahead->makers; ++part) {
      ahead->threads.emplace_back(MakeListings, std::ref(*ahead), part);
    }
  } catch (const std::system_error&) {
    // Too few threads: those made end, and the next walks list as ever.
    {
      const std::lock_guard<std::mutex> lock(ahead->mutex);
      ahead->running -= ahead->makers - ahead->threads.size();
    }
    DropListingAhead();
  }
}

std::optional<ListingAheadOf> NextListingAhead(std::string_view pattern) {
  const std::unique_lock<std::mutex> lock = LockedAt(pattern);
  if (!lock) return std::nullopt;
  return ListingAheadOf{ahead->index, ahead->top_path};
}

std::optional<ListingMade> TakeListingAhead(std::string_view pattern) {
  std::unique_lock<std::mutex> lock = LockedAt(pattern);
  if (!lock) return std::nullopt;
  while (!ahead->listings.front().made && ahead->running > 0) {
    if (PendingSignal() != 0) {
      ahead->stop = true;  // acted on by the walk's thread once dropped
      ahead->changed.notify_all();
    }
    ahead->changed.wait_for(lock, kSignalLook);
  }
  std::optional<ListingMade> taken;
  if (ahead->listings.front().made) {
    taken = std::move(ahead->listings.front().listing);
    ahead->held -= ahead->listings.front().cost;
    ahead->listings.pop_front();
    --ahead->begun;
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
  for (std::thread& thread : ahead->threads) thread.join();
  delete std::exchange(ahead, nullptr);
}

}  // namespace kelto
