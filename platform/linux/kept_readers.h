// The reader threads of a walk of the kept tree: they read whole subtrees
// ahead of the walk, each as the walk would, and the walk takes each in its
// own order.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/linux/kept_tree.h"

namespace kelto {

// A descriptor that closes when the last of those who share it is done.
struct SharedDescriptor {
  SharedDescriptor(int descriptor, std::atomic<std::size_t>& open)
      : fd(descriptor), count(open) {
    ++count;
  }
  ~SharedDescriptor() {
    ::close(fd);
    --count;
  }
  SharedDescriptor(const SharedDescriptor&) = delete;
  SharedDescriptor& operator=(const SharedDescriptor&) = delete;
  int fd;
  std::atomic<std::size_t>& count;  // of those open
};

// A subdirectory read, with everything below it, by a reader thread ahead
// of the walk.
struct Subtree {
  KeptNode* root;                           // its node, below `above`
  std::shared_ptr<SharedDescriptor> above;  // the directory it is opened in
  std::vector<std::pair<dev_t, ino_t>> ancestors;  // for the cycle check
  bool keeping;
  enum class State { kQueued, kReading, kRead } state = State::kQueued;
  // No descriptor was to be had, a directory was lost after a move, or the
  // reading was called off: the walk reads it itself.
  bool handed_back = false;
  bool taken = false;  // the walk has it
  // The subtrees below it handed to the threads while it was read.
  std::vector<Subtree*> splits;
};

// The most reader threads, the descriptors each may hold, and the
// descriptors the walk needs per thread before it reads on threads at all:
// below that budget it reads alone, as the tests of a descriptor limit
// need.
inline constexpr std::size_t kMostReaders = 7;
inline constexpr std::size_t kDescriptorsPerReader = 32;
// Each reader thread may also keep this many descriptors open of
// directories whose subdirectories are queued.
inline constexpr std::size_t kSharedPerReader = 16;
inline constexpr std::size_t kBudgetPerReader = 64;

// The depth of the directories whose subdirectories the reader threads
// read, each with what is below it: the walk itself reads the top and the
// two levels below it, which are few, and hands out what lies below.
inline constexpr std::size_t kReadersBelowDepth = 2;

// A directory of a subtree with at least this many subdirectories hands
// them to the reader threads as subtrees of their own.
inline constexpr std::size_t kSplitWidth = 8;

// A subtree for each subdirectory of `node`, which is open in `above` and
// has `ancestors` above and in it, read with the keeping of `keeping`.
std::vector<std::unique_ptr<Subtree>> SubtreesBelow(
    KeptNode& node, const std::shared_ptr<SharedDescriptor>& above,
    const std::vector<std::pair<dev_t, ino_t>>& ancestors, bool keeping);

// How many reader threads a walk with `budget` descriptors has.
std::size_t ReadersWithin(std::size_t budget);

// The depth of the directories whose subdirectories a walk hands to the
// reader threads.
std::size_t ReadersBelowDepth();

// The reader threads of one walk. They block every signal and never look
// for one: only the walk's thread acts on signals and reports.
class Readers {
 public:
  explicit Readers(std::size_t threads);
  ~Readers();
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // A descriptor of its own of the directory open on `fd`, shared by the
  // subtrees queued below it; none past the threads' share, or when none is
  // to be had (the walk reads on as it would without).
  std::shared_ptr<SharedDescriptor> Share(int fd);
  // Queues `subtrees` to be read, in their order, after what is queued.
  void Queue(std::vector<std::unique_ptr<Subtree>> subtrees);
  // Waits until `subtree` is read or handed back, and lets go of it.
  void Take(Subtree& subtree);
  // Hands back what is not read yet and waits for what is being read.
  void Stop();

 private:
  class Threads;
  std::unique_ptr<Threads> threads_;
};

}  // namespace kelto
