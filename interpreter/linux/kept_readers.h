// The reader threads of a walk of the kept tree. Each is handed, by value,
// what it needs to read one subtree (a descriptor of the directory above,
// a name, identities), reads it into memory of its own as the walk would,
// and hands the result back through a ticket; the walk takes each result in
// its own order and makes it part of the kept tree itself. Nothing a reader
// holds points into the kept tree, and nothing in the kept tree points into
// a reader's memory.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/linux/kept_node.h"
#include "interpreter/posix/directory_chain.h"
#include "platform/posix/signals.h"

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

// The path below the top of `chain`'s innermost directory, as the readers
// of the subtrees below it judge what is pruned: empty where the rule needs
// no paths.
inline std::string PathForPruning(const DirectoryChain& chain) {
  return EntryPruning().NeedsPaths() ? chain.PathBelowTop() : std::string();
}

// What the walk takes a subtree's result by: its place among the readers'
// requests.
using Ticket = std::size_t;
inline constexpr Ticket kNoTicket = static_cast<Ticket>(-1);

// One directory of a subtree that a reader read.
struct AheadDirectory {
  std::size_t entry_index = 0;  // its entry's place among its parent's
  std::size_t extent = 1;       // its record and the records below it
  // Handed on to the readers as a subtree of its own: the rest of this
  // record is empty, and the ticket takes its result.
  Ticket ticket = kNoTicket;
  DirectoryOutcome outcome;  // of its open and read
  // On kDone, its node as read (its look and entries; no children), made
  // by the reader and linked into the kept tree by the walk, which then
  // owns it.
  std::unique_ptr<KeptNode> node;
};

// A subtree as a reader read it: a record per directory, each followed by
// the records of its subdirectories (every one of them, in the order of its
// entries), each with what lies below it.
struct AheadSubtree {
  std::vector<AheadDirectory> directories;
};

// One subtree to hand to the readers: a subdirectory's name in the
// directory above, the inode its entry names, and its entry's place among
// that directory's entries.
struct Handout {
  std::string_view name;
  std::uint64_t entry_id = 0;
  std::size_t entry_index = 0;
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

// How walks read on threads: as a run's do, unless test seams set them
// otherwise between two walks.
struct ReaderKnobs {
  // Threads a walk reads on, its own among them (1: the walk's thread
  // alone); 0 for what the processors and the descriptor budget allow.
  std::size_t threads = 0;
  // The readers also take the subdirectories of the top and split every
  // directory of two subdirectories or more, so that small trees meet every
  // way of reading ahead.
  bool everywhere = false;
};
inline ReaderKnobs reader_knobs;

// The processors this process may run on.
std::size_t UsableProcessors();

// How many reader threads a walk with `budget` descriptors has.
std::size_t ReadersWithin(std::size_t budget);

// The depth of the directories whose subdirectories a walk hands to the
// reader threads.
std::size_t ReadersBelowDepth();

// Whether the walk hands the `subdirectories` of a directory that it read
// itself at `depth` to the reader threads: at ReadersBelowDepth(), and above
// it when they are as many as a reader would split a directory of (a top
// of many subtrees side by side, each of them deep, is read in parallel).
bool ReadersTakeBelow(std::size_t depth, std::size_t subdirectories);

// The reader threads of one walk, used by the walk's thread alone. The
// threads block every signal, never look for one and never let an
// exception out: only the walk's thread acts on signals and failures.
class Readers {
 public:
  explicit Readers(std::size_t threads);
  // Calls off what is not read yet, waits for what is being read, and frees
  // every result that the walk did not take.
  ~Readers();
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // A descriptor of its own of the directory open on `fd`, shared by the
  // subtrees queued below it; none past the threads' share, or when none is
  // to be had (the walk reads on as it would without).
  std::shared_ptr<SharedDescriptor> Share(int fd);
  // Queues a subtree for each of `handouts`, below the directory that
  // `above` holds open and that has `ancestors` above and in it, after what
  // is queued; a ticket for each, in their order. `above_path` is that
  // directory's path below the top (PathForPruning).
  std::vector<Ticket> Queue(
      const std::shared_ptr<SharedDescriptor>& above,
      const std::vector<Handout>& handouts,
      const std::vector<std::pair<dev_t, ino_t>>& ancestors,
      const std::string& above_path, const AboveLook& above_look,
      const Looking& looking);
  // Waits until the ticket's subtree is read, polling for an ending signal,
  // and takes it; or calls it off when no reader has begun it. Nothing when
  // the walk must read it itself (called off, or handed back: no descriptor
  // was to be had, or a directory was lost after a move). Throws
  // std::bad_alloc when the reader ran out of memory.
  std::unique_ptr<AheadSubtree> Take(Ticket ticket);
  // The walk will not take the ticket's subtree: it is called off, or freed.
  void Drop(Ticket ticket);

 private:
  class Threads;
  std::unique_ptr<Threads> threads_;
};

}  // namespace kelto
