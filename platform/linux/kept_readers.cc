// The reader threads of a walk of the kept tree (kept_readers.h).
#include "platform/linux/kept_readers.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/host.h"
#include "platform/posix/directory_chain.h"

namespace kelto {

namespace {

// Set by tests (SetWalkThreads): 0 for what the processors and the budget
// allow. Forced, the reader threads also take the subdirectories of the top
// and split every directory with two subdirectories or more, so that small
// test trees meet every way of reading ahead.
std::size_t forced_threads = 0;

std::size_t SplitWidth() {
  return forced_threads > 1 ? 2 : kSplitWidth;
}

// The processors this process may run on.
std::size_t UsableProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::vector<std::unique_ptr<Subtree>> SubtreesBelow(
    KeptNode& node, const std::shared_ptr<SharedDescriptor>& above,
    const std::vector<std::pair<dev_t, ino_t>>& ancestors, bool keeping) {
  std::vector<std::unique_ptr<Subtree>> subtrees;
  for (const auto& child : node.children) {
    child->above = &node;
    auto subtree = std::make_unique<Subtree>();
    subtree->root = child.get();
    subtree->above = above;
    subtree->ancestors = ancestors;
    subtree->keeping = keeping;
    subtrees.push_back(std::move(subtree));
  }
  return subtrees;
}

std::size_t ReadersBelowDepth() {
  return forced_threads > 1 ? 0 : kReadersBelowDepth;
}

std::size_t ReadersWithin(std::size_t budget) {
  if (forced_threads != 0) return forced_threads - 1;
  const std::size_t readers =
      std::min(UsableProcessors(), kMostReaders + 1) - 1;
  return budget >= kBudgetPerReader * (readers + 1) ? readers : 0;
}

class Readers::Threads {
 public:
  explicit Threads(std::size_t threads) : threads_wanted_(threads) {
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);  // the threads inherit it
    for (std::size_t k = 0; k < threads; ++k) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads; with none, every subtree is handed back
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~Threads() { Stop(); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  void Queue(std::vector<std::unique_ptr<Subtree>> subtrees) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& subtree : subtrees) {
      subtree->root->subtree = subtree.get();
      if (threads_.empty() || ending_) {
        subtree->handed_back = true;
      } else {
        queue_.push_back(subtree.get());
      }
      subtrees_.push_back(std::move(subtree));
    }
    work_.notify_all();
  }

  // A descriptor of its own of the directory open on `fd`, shared by the
  // subtrees queued below it; none past the threads' share, or when none is
  // to be had (the walk reads on as it would without).
  std::shared_ptr<SharedDescriptor> Share(int fd) {
    if (shared_open_ >= kSharedPerReader * threads_wanted_) return nullptr;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    return std::make_shared<SharedDescriptor>(own, shared_open_);
  }

  // Waits until `subtree` is read or handed back, and lets go of it.
  void Take(Subtree& subtree) {
    Settle(subtree, true);
    if (subtree.handed_back) {
      // What was split off below it goes with it.
      std::vector<Subtree*> below = subtree.splits;
      while (!below.empty()) {
        Subtree& split = *below.back();
        below.pop_back();
        Settle(split, false);
        below.insert(below.end(), split.splits.begin(), split.splits.end());
        split.handed_back = false;  // its root goes with the root above
        Let(split);
      }
    }
    Let(subtree);
  }

  // Hands back what is not read yet and waits for what is being read.
  void Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ending_ = true;
    for (Subtree* subtree : queue_) subtree->handed_back = true;
    queue_.clear();
    lock.unlock();
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    // What was split off lies below what it was split from, whose root a
    // handed-back subtree forgets: the later first.
    for (auto k = subtrees_.rbegin(); k != subtrees_.rend(); ++k) {
      if (!(*k)->taken) Let(**k);
    }
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Subtree& subtree = *queue_.front();
      queue_.pop_front();
      subtree.state = Subtree::State::kReading;
      lock.unlock();
      if (!Read(subtree)) subtree.handed_back = true;
      lock.lock();
      subtree.state = Subtree::State::kRead;
      done_.notify_all();
    }
  }

  // Reads `node` below `above`: the subtree's root in the descriptor the
  // subtree shares, anything else below the chain's innermost. False when it
  // cannot be read here.
  bool ReadNode(DirectoryChain& chain, Subtree& subtree, KeptNode& node,
                const KeptNode* above, bool root) {
    node.read = false;
    node.above = above;
    node.opened_at = KeptStatus().Now();
    DirectoryEntry entry;
    entry.name = node.name;
    DirectoryOutcome outcome =
        root ? chain.OpenBelow(subtree.above->fd, node.name,
                               std::move(subtree.ancestors))
             : chain.OpenChild(entry);
    if (root) subtree.above.reset();  // the descriptor of its own holds it
    if (outcome.step == DirectoryStep::kNoDescriptor) return false;
    bool open = outcome.step == DirectoryStep::kDone;
    if (open) {
      if (const int err =
              BeforeRead(chain.InnermostDescriptor(), node, subtree.keeping);
          err != 0) {
        outcome = {DirectoryStep::kOpenFailed, err};
      } else {
        outcome = chain.Read(node.entries);
        if (outcome.step == DirectoryStep::kNoDescriptor) return false;
      }
    }
    node.ahead = true;
    node.ahead_outcome = outcome;
    if (outcome.step != DirectoryStep::kDone) {
      node.Forget();
      return !open || chain.CloseInnermost().step == DirectoryStep::kDone;
    }
    // Every subdirectory, whether the walk will enter it or not.
    node.children.clear();
    for (const DirectoryEntry& found : node.entries) {
      if (found.directory) {
        node.children.push_back(
            std::make_unique<KeptNode>(found.name, found.id));
      }
    }
    return true;
  }

  bool Read(Subtree& subtree) {
    DirectoryChain chain(0, kDescriptorsPerReader);
    KeptNode& root = *subtree.root;
    if (!ReadNode(chain, subtree, root, root.above, true)) return false;
    if (root.ahead_outcome.step != DirectoryStep::kDone) return true;
    struct Step {
      KeptNode* node;
      std::size_t next;
    };
    std::vector<Step> steps;
    if (!Split(chain, subtree, root)) steps.push_back({&root, 0});
    while (!steps.empty()) {
      if (ending_) return false;
      Step& step = steps.back();
      if (step.next < step.node->children.size()) {
        KeptNode& child = *step.node->children[step.next++];
        KeptNode* parent = step.node;
        if (!ReadNode(chain, subtree, child, parent, false)) return false;
        if (child.ahead_outcome.step == DirectoryStep::kDone &&
            !Split(chain, subtree, child)) {
          steps.push_back({&child, 0});
        }
        continue;
      }
      steps.pop_back();
      if (chain.CloseInnermost().step != DirectoryStep::kDone) return false;
    }
    return true;
  }

  // Hands the subdirectories of `node`, just read and innermost in `chain`,
  // to the reader threads as subtrees of their own when it has many, so
  // that a large subtree is read on all threads; then closes it. False when
  // `node` stays to be walked here.
  bool Split(DirectoryChain& chain, Subtree& within, KeptNode& node) {
    if (node.children.size() < SplitWidth()) return false;
    const std::shared_ptr<SharedDescriptor> above =
        Share(chain.InnermostDescriptor());
    if (!above) return false;
    QueueFirst(within,
               SubtreesBelow(node, above, chain.Identities(), within.keeping));
    return chain.CloseInnermost().step == DirectoryStep::kDone;
  }

  // Queues `split` before everything queued: the walk comes to it first.
  void QueueFirst(Subtree& within,
                  std::vector<std::unique_ptr<Subtree>> split) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto k = split.rbegin(); k != split.rend(); ++k) {
      Subtree& subtree = **k;
      within.splits.push_back(&subtree);
      subtree.root->subtree = &subtree;
      if (ending_) {
        subtree.handed_back = true;
      } else {
        queue_.push_front(&subtree);
      }
    }
    for (auto& subtree : split) subtrees_.push_back(std::move(subtree));
    work_.notify_all();
  }

  // Waits until `subtree` is read, or takes it off the queue, handed back,
  // when it is not begun; with `polling`, an ending signal ends the wait.
  void Settle(Subtree& subtree, bool polling) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (subtree.state == Subtree::State::kQueued) {
      // Not begun: the walk is here first, and reads it itself.
      const auto queued = std::find(queue_.begin(), queue_.end(), &subtree);
      if (queued != queue_.end()) queue_.erase(queued);
      subtree.handed_back = true;
      subtree.state = Subtree::State::kRead;
    }
    while (subtree.state == Subtree::State::kReading) {
      // A slow file system must not keep the run from ending on a signal.
      done_.wait_for(lock, std::chrono::milliseconds(20));
      if (polling && PendingSignal() != 0) {
        lock.unlock();
        PollSignal();
      }
    }
  }

  // The walk has its subtree: read ahead, or to read itself.
  static void Let(Subtree& subtree) {
    subtree.taken = true;
    subtree.root->subtree = nullptr;
    subtree.above.reset();
    if (subtree.handed_back) {
      subtree.root->ahead = false;
      subtree.root->Forget();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a subtree queued, or the end
  std::condition_variable done_;  // a subtree read
  std::deque<Subtree*> queue_;
  std::vector<std::unique_ptr<Subtree>> subtrees_;
  // Set under `mutex_`; the threads also look at it between directories.
  std::atomic<bool> ending_ = false;
  const std::size_t threads_wanted_;
  std::atomic<std::size_t> shared_open_ = 0;
  std::vector<std::thread> threads_;
};

Readers::Readers(std::size_t threads)
    : threads_(std::make_unique<Threads>(threads)) {}

Readers::~Readers() = default;

std::shared_ptr<SharedDescriptor> Readers::Share(int fd) {
  return threads_->Share(fd);
}

void Readers::Queue(std::vector<std::unique_ptr<Subtree>> subtrees) {
  threads_->Queue(std::move(subtrees));
}

void Readers::Take(Subtree& subtree) {
  threads_->Take(subtree);
}

void Readers::Stop() {
  threads_->Stop();
}

void SetWalkThreads(std::size_t count) {
  forced_threads = count;
}

}  // namespace kelto
