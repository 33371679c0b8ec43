// The reader threads of a walk of the kept tree (kept_readers.h).
#include "interpreter/linux/kept_readers.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "interpreter/posix/directory_chain.h"
#include "platform/ending.h"

namespace kelto {

std::size_t UsableProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t ReadersBelowDepth() {
  return reader_knobs.everywhere ? 0 : kReadersBelowDepth;
}

namespace {

// How many subdirectories make a directory split among the readers.
std::size_t SplitWidth() {
  return reader_knobs.everywhere ? 2 : kSplitWidth;
}

}  // namespace

bool ReadersTakeBelow(std::size_t depth, std::size_t subdirectories) {
  const std::size_t at = ReadersBelowDepth();
  return depth == at || (depth < at && subdirectories >= SplitWidth());
}

std::size_t ReadersWithin(std::size_t budget) {
  if (reader_knobs.threads != 0) return reader_knobs.threads - 1;
  const std::size_t readers =
      std::min(UsableProcessors(), kMostReaders + 1) - 1;
  return budget >= kBudgetPerReader * (readers + 1) ? readers : 0;
}

class Readers::Threads {
 public:
  Threads(std::size_t threads, std::size_t split_width)
      : threads_wanted_(threads), split_width_(split_width) {
    threads_.reserve(threads);
    const SignalsBlocked blocked;
    for (std::size_t k = 0; k < threads; ++k) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (...) {
        break;  // fewer threads; with none, the walk reads everything itself
      }
    }
  }
  // What is not read yet is called off; the results go with the requests.
  ~Threads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  std::shared_ptr<SharedDescriptor> Share(int fd) {
    if (shared_open_ >= kSharedPerReader * threads_wanted_) return nullptr;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    try {
      return std::make_shared<SharedDescriptor>(own, shared_open_);
    } catch (...) {
      ::close(own);
      throw;
    }
  }

  // Requests are made before the lock is taken and take their place in one
  // step each, so that an allocation that fails leaves every request either
  // queued or called off, never half made. `first`: before what is queued,
  // in their order.
  std::vector<Ticket> Queue(
      const std::shared_ptr<SharedDescriptor>& above,
      const std::vector<Handout>& handouts,
      const std::vector<std::pair<dev_t, ino_t>>& ancestors,
      const std::string& above_path, const AboveLook& above_look,
      const Looking& looking, bool first) {
    std::vector<std::unique_ptr<Request>> made;
    made.reserve(handouts.size());
    for (const Handout& handout : handouts) {
      auto request = std::make_unique<Request>();
      request->above = above;
      request->name = handout.name;
      request->entry_id = handout.entry_id;
      request->entry_index = handout.entry_index;
      request->ancestors = ancestors;
      request->above_path = above_path;
      request->above_look = above_look;
      request->looking = looking;
      made.push_back(std::move(request));
    }
    std::vector<Ticket> tickets;
    tickets.reserve(made.size());
    std::lock_guard<std::mutex> lock(mutex_);
    // Room for all of them at once, growing as push_back grows: a reserve
    // of the exact size would copy the whole table at every call.
    if (requests_.capacity() - requests_.size() < made.size()) {
      requests_.reserve(
          std::max(2 * requests_.capacity(), requests_.size() + made.size()));
    }
    for (auto& request : made) {
      tickets.push_back(requests_.size());
      requests_.push_back(std::move(request));
    }
    if (!ending_) {
      if (first) {
        for (auto k = tickets.rbegin(); k != tickets.rend(); ++k) {
          queue_.push_front(*k);
        }
      } else {
        queue_.insert(queue_.end(), tickets.begin(), tickets.end());
      }
    }
    work_.notify_all();
    return tickets;
  }

  std::unique_ptr<AheadSubtree> Take(Ticket ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    Request& request = *requests_[ticket];
    if (request.state == State::kQueued) {
      // Not begun: the walk is here first, and reads it itself. Its place
      // in the queue is passed over.
      request.wanted = false;
      request.state = State::kDone;
      request.above.reset();  // its share of the descriptors goes at once
      return nullptr;
    }
    while (request.state == State::kReading) {
      // A slow file system must not keep the run from ending on a signal.
      done_.wait_for(lock, std::chrono::milliseconds(20));
      if (PendingSignal() != 0) {
        lock.unlock();
        PollSignal();
        lock.lock();
      }
    }
    request.wanted = false;
    if (request.out_of_memory) {
      lock.unlock();
      throw std::bad_alloc();
    }
    return std::move(request.result);
  }

  void Drop(Ticket ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    DropLocked(ticket);
  }

 private:
  enum class State { kQueued, kReading, kDone };

  // One subtree to read. What the reader is handed is set before the
  // request is queued and is the reader's alone while it reads; the rest is
  // guarded by the mutex.
  struct Request {
    std::shared_ptr<SharedDescriptor> above;
    std::string name;
    std::uint64_t entry_id = 0;
    std::size_t entry_index = 0;
    std::vector<std::pair<dev_t, ino_t>> ancestors;
    std::string above_path;  // below the top, for the rule of what is pruned
    AboveLook above_look;
    Looking looking;

    State state = State::kQueued;
    bool wanted = true;  // false once the walk has taken or dropped it
    std::unique_ptr<AheadSubtree> result;  // read whole, and not yet taken
    bool out_of_memory = false;
  };

  // The ticket's subtree is not wanted: called off when queued, freed when
  // read, and freed by its reader when being read; and so are the subtrees
  // it handed on.
  void DropLocked(Ticket ticket) {
    Request& request = *requests_[ticket];
    request.wanted = false;
    if (request.state == State::kQueued) {
      request.state = State::kDone;
      request.above.reset();
    }
    if (request.result) {
      std::unique_ptr<AheadSubtree> gone = std::move(request.result);
      DropHandedOn(*gone);
    }
  }

  void DropHandedOn(const AheadSubtree& subtree) {
    for (const AheadDirectory& directory : subtree.directories) {
      if (directory.ticket != kNoTicket) DropLocked(directory.ticket);
    }
  }

  // Each reader thread: takes the next request off the queue and reads it.
  // Nothing escapes: an out-of-memory is handed to the walk, which raises it
  // again on its own thread; any other fault hands the request back.
  void Work() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (ending_) return;
      Request& request = *requests_[queue_.front()];
      queue_.pop_front();
      if (request.state != State::kQueued) continue;
      request.state = State::kReading;
      lock.unlock();
      std::unique_ptr<AheadSubtree> subtree;
      bool whole = false;
      bool out_of_memory = false;
      try {
        whole = Read(request, subtree);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      } catch (...) {
      }
      lock.lock();
      request.state = State::kDone;
      if (whole && request.wanted) {
        request.result = std::move(subtree);
      } else {
        if (subtree) DropHandedOn(*subtree);
        request.out_of_memory = out_of_memory && request.wanted;
      }
      subtree.reset();
      done_.notify_all();
    }
  }

  // Records what became of reading `directory`: false when the reader
  // cannot go on (no descriptor, a directory lost after a move), and the
  // walk must read the subtree itself.
  static bool Record(DirectoryChain& chain, AheadDirectory& directory,
                     const KeptRead& read) {
    if (read.outcome.step == DirectoryStep::kNoDescriptor) return false;
    directory.outcome = read.outcome;
    if (read.outcome.step == DirectoryStep::kDone) {
      directory.node->read = true;
      return true;
    }
    directory.node.reset();
    return !read.open || chain.CloseInnermost().step == DirectoryStep::kDone;
  }

  enum class Split { kNot, kHandedOn, kLost };

  // Hands the subdirectories of the directory at `at`, just read and
  // innermost in `chain`, to the reader threads as subtrees of their own
  // when it has many, so that a large subtree is read on all threads; then
  // closes it.
  Split HandOn(DirectoryChain& chain, AheadSubtree& subtree, std::size_t at,
               const Looking& looking) {
    // The node is the reader's own, and stays where it is while records
    // are added.
    const KeptNode& directory = *subtree.directories[at].node;
    if (directory.entries.Directories() < split_width_) return Split::kNot;
    const std::shared_ptr<SharedDescriptor> above =
        Share(chain.InnermostDescriptor());
    if (!above) return Split::kNot;
    std::vector<Handout> handouts;
    handouts.reserve(directory.entries.Directories());
    for (const DirectoryEntry& entry : directory.entries) {
      if (entry.directory) {
        handouts.push_back({entry.name, entry.id, entry.index});
      }
    }
    const AboveLook above_look = directory.AsAbove();
    const std::vector<Ticket> tickets =
        Queue(above, handouts, chain.Identities(), PathForPruning(chain),
              above_look, looking, true);
    for (std::size_t k = 0; k < tickets.size(); ++k) {
      AheadDirectory& handed = subtree.directories.emplace_back();
      handed.entry_index = handouts[k].entry_index;
      handed.ticket = tickets[k];
    }
    subtree.directories[at].extent = subtree.directories.size() - at;
    return chain.CloseInnermost().step == DirectoryStep::kDone
               ? Split::kHandedOn
               : Split::kLost;
  }

  // Reads the request's subtree into `subtree`, which is the reader's own
  // until it is handed over. False when the walk must read it itself.
  bool Read(Request& request, std::unique_ptr<AheadSubtree>& subtree) {
    subtree = std::make_unique<AheadSubtree>();
    std::vector<AheadDirectory>& directories = subtree->directories;
    DirectoryChain chain(0, kDescriptorsPerReader, SignalPolling::kRetries);
    // The directories open in the chain, each with its next entry to look
    // at.
    struct Step {
      std::size_t at;
      DirectoryEntries::Iterator next;
    };
    std::vector<Step> steps;
    // Reads one more directory, opened by `open`, into a record of its own
    // and a node of its own; hands its subdirectories on, or has them
    // walked here. False when the reader cannot go on.
    auto read_one = [&](std::size_t entry_index, std::string_view name,
                        std::uint64_t id, const AboveLook& above_look,
                        auto open) {
      const std::size_t at = directories.size();
      AheadDirectory& record = directories.emplace_back();
      record.entry_index = entry_index;
      record.node = std::make_unique<KeptNode>(name, id);
      KeptNode& node = *record.node;
      const KeptRead read = ReadKept(chain, open, above_look, request.looking,
                                     node.look, node.entries);
      if (!Record(chain, record, read)) return false;
      if (read.outcome.step != DirectoryStep::kDone) return true;
      // Made here, beside the walk's thread, which lists from them and
      // indexes the whole tree by them.
      node.entries.MakeIndexes();
      switch (HandOn(chain, *subtree, at, request.looking)) {
        case Split::kLost:
          return false;
        case Split::kHandedOn:
          return true;
        case Split::kNot:
          steps.push_back({at, node.entries.begin()});
      }
      return true;
    };
    std::shared_ptr<SharedDescriptor> above = std::move(request.above);
    if (!read_one(request.entry_index, request.name, request.entry_id,
                  request.above_look, [&] {
                    const DirectoryOutcome opened = chain.OpenBelow(
                        above->fd, request.name, std::move(request.ancestors),
                        std::move(request.above_path));
                    above.reset();  // the descriptor of its own holds it now
                    return opened;
                  })) {
      return false;
    }
    while (!steps.empty()) {
      if (ending_) return false;
      Step& step = steps.back();
      const KeptNode& directory = *directories[step.at].node;
      const DirectoryEntries::Iterator end = directory.entries.end();
      while (step.next != end && !step.next->directory) ++step.next;
      if (step.next == end) {
        directories[step.at].extent = directories.size() - step.at;
        steps.pop_back();
        if (chain.CloseInnermost().step != DirectoryStep::kDone) return false;
        continue;
      }
      const DirectoryEntry entry = *step.next;
      ++step.next;
      if (!read_one(entry.index, entry.name, entry.id, directory.AsAbove(),
                    [&] { return chain.OpenChild(entry); })) {
        return false;
      }
    }
    return true;
  }

  // The counters first: the descriptors and the requests that use them go
  // before them.
  const std::size_t threads_wanted_;
  const std::size_t split_width_;
  std::atomic<std::size_t> shared_open_ = 0;
  std::mutex mutex_;
  std::condition_variable work_;  // a subtree queued, or the end
  std::condition_variable done_;  // a subtree read
  std::vector<std::unique_ptr<Request>> requests_;  // by ticket
  std::deque<Ticket> queue_;
  // Set under `mutex_`; the threads also look at it between directories.
  std::atomic<bool> ending_ = false;
  std::vector<std::thread> threads_;
};

Readers::Readers(std::size_t threads)
    : threads_(std::make_unique<Threads>(threads, SplitWidth())) {}

Readers::~Readers() = default;

std::shared_ptr<SharedDescriptor> Readers::Share(int fd) {
  return threads_->Share(fd);
}

std::vector<Ticket> Readers::Queue(
    const std::shared_ptr<SharedDescriptor>& above,
    const std::vector<Handout>& handouts,
    const std::vector<std::pair<dev_t, ino_t>>& ancestors,
    const std::string& above_path, const AboveLook& above_look,
    const Looking& looking) {
  return threads_->Queue(above, handouts, ancestors, above_path, above_look,
                         looking, false);
}

std::unique_ptr<AheadSubtree> Readers::Take(Ticket ticket) {
  return threads_->Take(ticket);
}

void Readers::Drop(Ticket ticket) {
  threads_->Drop(ticket);
}

}  // namespace kelto
