// The walk of the kept tree: each directory that is unchanged since an
// earlier walk is served from its node, each other one is read (by the
// walk, or by the reader threads, kept_readers.h) and its node made anew,
// and a walk of one initial passes over what holds no name of it.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interpreter/linux/kept_readers.h"
#include "interpreter/linux/kept_run.h"
#include "interpreter/linux/kept_tree.h"
#include "interpreter/posix/directory_chain.h"
#include "interpreter/traversal.h"
#include "text/ascii.h"

namespace kelto {

namespace {

// The walk of the kept tree: a directory that is unchanged is not opened;
// its entries are served from its node.
//
// The walk's thread alone owns the kept tree. The tree is whole (every node
// has one owner, no child is null, nothing outside the walk's thread refers
// to a node) wherever the walk polls for a signal and wherever a failure is
// thrown: between two calls of Next(), Enter() only records what it is
// told, and Commit() makes the new list of a directory's subdirectories
// beside the old one, then links it in a step that cannot throw. What a
// reader thread read is the walk's once Take() hands it over, and becomes
// part of the tree only as the walk visits it.
class KeptTraversal final : public Traversal {
 public:
  KeptTraversal()
      : budget_(DirectoryChain::BudgetLeaving(kept.notes.Held())),
        readers_wanted_(ReadersWithin(budget_)),
        chain_(kept.notes.Held(),
               budget_ -
                   readers_wanted_ *
                       (kDescriptorsPerReader + 1 + kSharedPerReader) -
                   kept.notes.InstancesToMake(readers_wanted_)) {
    kept.notes.MakeInstances(readers_wanted_,
                             kept_tree_knobs.refuse_reader_notifiers);
  }
  // A walk left in the middle (a failure, a signal) may leave the directory
  // read last without its subdirectories' nodes: the next walk reads
  // everything afresh. The readers go first, with every result the walk did
  // not take; then the frames, with the results the walk took.
  ~KeptTraversal() override {
    readers_.reset();
    frames_.clear();
    if (started_ && !finished_) ForgetTree();
  }
  KeptTraversal(const KeptTraversal&) = delete;
  KeptTraversal& operator=(const KeptTraversal&) = delete;

  bool Top(TopPath& top, int& err) override { return chain_.Top(top, err); }

  bool Next(Visit& visit) override {
    Commit();
    if (!started_) {
      started_ = true;
      return VisitTop(visit);
    }
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next < frame.node->children.size()) {
        const std::size_t k = frame.next++;
        KeptNode& child = *frame.node->children[k];
        const KeptNode& parent = *frame.node;
        const bool forced = frame.forced;
        const Source source = k < frame.sources.size()
                                  ? std::exchange(frame.sources[k], Source{})
                                  : Source{};
        // Decided on the parent's note alone, without a look at the child.
        KeptNode::Below& below = frame.node->children_below[k];
        if (!forced && source.ticket == kNoTicket &&
            source.subtree == nullptr && PassOver(below)) {
          kept_bytes_ += below.cost;
          continue;
        }
        below.sealed = false;  // until the walk leaves it (Seal)
        const std::size_t depth = frames_.size();
        relative_.resize(frame.relative_length);
        relative_ += '/';
        relative_ += child.name;
        if (source.ticket != kNoTicket && readers_) {
          std::unique_ptr<AheadSubtree> taken = readers_->Take(source.ticket);
          if (taken) {
            // The reader's node takes the place of the one that stood for
            // it; nothing throws.
            std::unique_ptr<KeptNode>& slot = frame.node->children[k];
            AheadDirectory& root = taken->directories.front();
            if (root.node) slot = std::move(root.node);
            AheadSubtree& subtree = *taken;
            return TakeAhead(*slot, depth, subtree, 0, std::move(taken), visit);
          }
        } else if (source.subtree != nullptr) {
          return TakeAhead(child, depth, *source.subtree, source.at, nullptr,
                           visit);
        }
        const Verdict verdict = forced ? Verdict::kReadSubtree : Judge(child);
        if (verdict == Verdict::kUse) return Serve(child, depth, visit);
        const DirectoryOutcome ready = chain_.OpenUnopened();
        if (ready.step == DirectoryStep::kLost) return Restart(visit);
        if (ready.step != DirectoryStep::kDone) {
          child.Forget();
          visit = {depth, child.name, nullptr, ready, false, false};
          return true;
        }
        return ReadInto(child, depth, verdict, parent.AsAbove(), visit);
      }
      KeptNode& done = *frame.node;
      frames_.pop_back();
      const DirectoryOutcome closed = chain_.CloseInnermost();
      if (!keeping_ || !done.look.keep) {
        done.Forget();
      } else if (!frames_.empty()) {
        Frame& above = frames_.back();
        above.node->children_below[above.next - 1] = done.Seal();
      }
      if (closed.step != DirectoryStep::kDone) {
        visit = {frames_.size() - 1, {}, nullptr, closed, true, false};
        return true;
      }
    }
    Finish();
    return false;
  }

  // Only records the subdirectory: Commit() links it.
  void Enter(const DirectoryEntry& entry) override {
    if (!frames_.back().fresh)
      return;  // served: its subdirectories are its
               // nodes
    entered_.push_back({entry.name, entry.id, entry.index});
  }

  void ListOnly(char initial) override {
    only_ = static_cast<unsigned char>(AsciiUpper(initial));
  }

  // When the walk that left the tree found it sealed and no event since
  // touches it, every directory would be served as kept and nothing named
  // (the index holds no name of this initial that a walk names): the
  // directories that hold a name of the initial are listed from the index,
  // in walk order, without a look at the others. The index is made by the
  // first walk that can be served so: a tree that changes from pass to
  // pass never pays for one.
  bool ServeWhole(const ServedDirectory& list) override {
    DropListingAhead();  // this walk lists from the index itself
    if (!WholeTreeUnchanged()) return false;
    kept.index.MakeOnce(*kept.top, kept.whole.cost, kept_tree_knobs.budget);
    if (!kept.index.List(*only_, list)) return false;
    kept.notes.Forget();
    return true;
  }

  bool ServesAsIndexed(std::uint64_t made) override {
    if (made == 0 || kept.index.Made() != made || !WholeTreeUnchanged()) {
      return false;
    }
    kept.notes.Forget();
    return true;
  }

  std::size_t DirectoriesRead() const override { return kept.directories_read; }

 private:
  enum class Verdict {
    kUse,         // unchanged: served as kept
    kRead,        // read again; what is below is judged on its own
    kReadSubtree  // read again, and everything below it too
  };

  // Where a subdirectory's reading comes from, when not from the walk: a
  // record of a subtree that the walk took from a reader, or a ticket of a
  // subtree handed to the readers.
  struct Source {
    AheadSubtree* subtree = nullptr;
    std::size_t at = 0;
    Ticket ticket = kNoTicket;
  };

  // One directory on the walk's way down.
  struct Frame {
    Frame(KeptNode* of, bool all_below, std::size_t length, bool read_now)
        : node(of),
          forced(all_below),
          relative_length(length),
          fresh(read_now) {}
    KeptNode* node;
    bool forced;                  // everything below is read again
    std::size_t relative_length;  // its path's length from the top
    bool fresh;  // read in this walk: its subdirectories come from Enter
    std::size_t next = 0;  // its next subdirectory to walk
    // Empty, or where each of its subdirectories' reading comes from.
    std::vector<Source> sources;
    // Read by a reader: the record it came from, and, at the top of a
    // subtree taken from the readers, the subtree, which the records below
    // it come from too.
    AheadSubtree* ahead = nullptr;
    std::size_t ahead_at = 0;
    std::unique_ptr<AheadSubtree> taken;
  };

  // A subdirectory that Enter() named.
  struct Entered {
    std::string_view name;  // in the entries of the directory read last
    std::uint64_t id;
    std::size_t index;
  };

  Looking LookingNow() const {
    return {&KeptStatus(), kept.notes.Instances(), keeping_};
  }

  // Whether this walk of one initial finds the whole tree as the walk that
  // left it sealed, below the same current directory.
  bool WholeTreeUnchanged() const {
    return only_ && Untouched(kept.whole) && TopStillCurrent();
  }

  // Whether the current directory is still the one the kept top was read
  // as.
  static bool TopStillCurrent() {
    const KeptNode& top = *kept.top;
    DirectoryStatus now;
    return KeptStatus().StatusOf(AT_FDCWD, ".", now) &&
           now.dev == top.look.status.dev && now.ino == top.look.status.ino;
  }

  bool VisitTop(Visit& visit) {
    DropIndex();  // the walk goes directory by directory, and may change any
    KeptNode& top = *kept.top;
    relative_.assign(1, '.');  // not = ".": GCC 12 warns of a false overlap
    if (top.read && !TopStillCurrent()) {
      top.Forget();  // another directory is current now
    }
    const Verdict verdict = Judge(top);
    if (verdict == Verdict::kUse) return Serve(top, 0, visit);
    return ReadInto(top, 0, verdict, AboveLook{}, visit);
  }

  // Hands over a kept directory as it was read.
  bool Serve(KeptNode& node, std::size_t depth, Visit& visit) {
    chain_.PushUnopened(node.name, node.look.status.dev, node.look.status.ino);
    frames_.emplace_back(&node, false, relative_.size(), false);
    visit = {depth, node.name, &node.entries, {}, false, false, true};
    Count(node);
    return true;
  }

  // Opens and reads `node`, below the directory of `above` (none for the
  // top).
  bool ReadInto(KeptNode& node, std::size_t depth, Verdict verdict,
                const AboveLook& above, Visit& visit) {
    node.read = false;
    const KeptRead read = ReadKept(
        chain_,
        [&] {
          if (depth == 0) return chain_.OpenTop();
          DirectoryEntry entry;
          entry.name = node.name;
          return chain_.OpenChild(entry);
        },
        above, LookingNow(), node.look, node.entries);
    visit = {depth, node.name, nullptr, read.outcome, false, false};
    if (read.outcome.step != DirectoryStep::kDone) node.Forget();
    // Open until it is walked, read whole or not.
    if (!read.open) return true;
    const bool whole = read.outcome.step == DirectoryStep::kDone;
    frames_.emplace_back(&node, verdict == Verdict::kReadSubtree,
                         relative_.size(), whole);
    if (!whole) return true;
    node.read = true;
    ++kept.directories_read;
    visit.entries = &node.entries;
    return true;
  }

  // Hands over a directory that a reader read, whose node the tree holds
  // now: the record at `at` of `subtree`, which `taken` holds when this
  // directory is its top.
  bool TakeAhead(KeptNode& node, std::size_t depth, AheadSubtree& subtree,
                 std::size_t at, std::unique_ptr<AheadSubtree> taken,
                 Visit& visit) {
    const AheadDirectory& read = subtree.directories[at];
    if (read.outcome.step != DirectoryStep::kDone) {
      visit = {depth, node.name, nullptr, read.outcome, false, false};
      node.Forget();
      return true;
    }
    chain_.PushUnopened(node.name, node.look.status.dev, node.look.status.ino);
    Frame& frame = frames_.emplace_back(&node, true, relative_.size(), true);
    frame.ahead = &subtree;
    frame.ahead_at = at;
    frame.taken = std::move(taken);
    ++kept.directories_read;
    visit = {depth, node.name, &node.entries, {}, false, false};
    return true;
  }

  // The place among the old subdirectories of `node` of each one entered,
  // when it is still the one read before, or kNew.
  void MatchEarlier(const KeptNode& node) {
    matched_.assign(entered_.size(), kNew);
    const auto& old = node.children;
    std::size_t cursor = 0;
    bool mapped = false;
    for (std::size_t k = 0; k < entered_.size(); ++k) {
      const Entered& entry = entered_[k];
      std::size_t at = kNew;
      if (cursor < old.size() && old[cursor]->name == entry.name) {
        at = cursor++;
      } else if (!old.empty()) {
        // Not in the order read before: look it up by name.
        if (!mapped) {
          earlier_.clear();
          for (std::size_t j = 0; j < old.size(); ++j) {
            earlier_.emplace(old[j]->name, j);
          }
          mapped = true;
        }
        const auto found = earlier_.find(entry.name);
        if (found != earlier_.end()) at = found->second;
      }
      if (at != kNew && old[at]->entry_ino == entry.id) matched_[k] = at;
    }
  }

  // For a directory that a reader read, where each subdirectory entered
  // comes from: its record in the subtree, in the order of the entries.
  // The subtrees handed on for those not entered are noted for dropping.
  std::vector<Source> SourcesOf(const Frame& frame) {
    AheadSubtree& subtree = *frame.ahead;
    const std::size_t end =
        frame.ahead_at + subtree.directories[frame.ahead_at].extent;
    std::vector<Source> sources(entered_.size());
    std::size_t at = frame.ahead_at + 1;
    auto pass = [&] {
      if (subtree.directories[at].ticket != kNoTicket) {
        unwanted_.push_back(subtree.directories[at].ticket);
      }
      at += subtree.directories[at].extent;
    };
    for (std::size_t k = 0; k < entered_.size(); ++k) {
      while (at < end &&
             subtree.directories[at].entry_index < entered_[k].index) {
        pass();
      }
      if (at < end &&
          subtree.directories[at].entry_index == entered_[k].index) {
        const AheadDirectory& record = subtree.directories[at];
        sources[k] = record.ticket != kNoTicket
                         ? Source{nullptr, 0, record.ticket}
                         : Source{&subtree, at, kNoTicket};
        at += record.extent;
      }
    }
    while (at < end) pass();
    return sources;
  }

  // Gives the directory read last the subdirectories that Enter named.
  void Commit() {
    if (frames_.empty() || !frames_.back().fresh) return;
    Frame& frame = frames_.back();
    KeptNode& node = *frame.node;
    // What may throw comes first and leaves the tree as it is: the new list
    // is made beside the old one.
    unwanted_.clear();
    std::vector<Source> sources;
    if (frame.ahead != nullptr) sources = SourcesOf(frame);
    MatchEarlier(node);
    // A subdirectory that a reader read comes with its node.
    auto read_ahead = [&](std::size_t k) -> std::unique_ptr<KeptNode>* {
      if (k >= sources.size() || sources[k].subtree == nullptr) return nullptr;
      std::unique_ptr<KeptNode>& made =
          sources[k].subtree->directories[sources[k].at].node;
      return made ? &made : nullptr;
    };
    std::vector<std::unique_ptr<KeptNode>> below(entered_.size());
    for (std::size_t k = 0; k < entered_.size(); ++k) {
      if (matched_[k] == kNew && read_ahead(k) == nullptr) {
        below[k] = std::make_unique<KeptNode>(entered_[k].name, entered_[k].id);
      }
    }
    // Nothing from here to the swap throws: a subdirectory that is still
    // the one read before moves its node from the old list to the new, and
    // one that a reader read moves the node it made.
    for (std::size_t k = 0; k < entered_.size(); ++k) {
      if (matched_[k] != kNew) {
        below[k] = std::move(node.children[matched_[k]]);
      } else if (std::unique_ptr<KeptNode>* made = read_ahead(k)) {
        below[k] = std::move(*made);
      }
    }
    node.children.swap(below);
    node.children_below.assign(node.children.size(), {});
    frame.sources = std::move(sources);
    frame.fresh = false;
    entered_.clear();
    below.clear();  // the old list, with what is not entered any more
    if (readers_) {
      for (Ticket ticket : unwanted_) readers_->Drop(ticket);
    }
    Count(node);
    if (frame.forced && frame.ahead == nullptr &&
        ReadersTakeBelow(frames_.size() - 1, node.children.size())) {
      ReadBelowAhead(frame);
    }
  }

  // Has the reader threads read each subdirectory of `frame`, just read in
  // full, with everything below it.
  void ReadBelowAhead(Frame& frame) {
    const KeptNode& node = *frame.node;
    if (readers_wanted_ == 0 || !keeping_ || node.children.empty()) return;
    if (!readers_) {
      readers_ = std::make_unique<Readers>(readers_wanted_);
    }
    const std::shared_ptr<SharedDescriptor> above =
        readers_->Share(chain_.InnermostDescriptor());
    if (!above) return;  // the walk reads them itself
    std::vector<Handout> handouts;
    handouts.reserve(node.children.size());
    for (const auto& child : node.children) {
      handouts.push_back({child->name, child->entry_ino});
    }
    const std::vector<Ticket> tickets =
        readers_->Queue(above, handouts, chain_.Identities(),
                        PathForPruning(chain_), node.AsAbove(), LookingNow());
    std::vector<Source> sources(tickets.size());
    for (std::size_t k = 0; k < tickets.size(); ++k) {
      sources[k].ticket = tickets[k];
    }
    frame.sources = std::move(sources);
  }

  // Counts what a kept node takes; past the budget, the run walks afresh.
  void Count(const KeptNode& node) {
    if (!keeping_ || !node.look.keep) return;
    kept_bytes_ += node.Cost();
    if (kept_bytes_ <= kept_tree_knobs.budget) return;
    keeping_ = false;
    kept.disabled = true;
    readers_.reset();  // none of them sets a watch any more
    // Every later walk reads afresh: its watches, one per directory and
    // counted against the user's limit, go at once with their queues.
    kept.notes.CloseInstances();
  }

  // What to do with `node`, whose path from the top is relative_.
  Verdict Judge(const KeptNode& node) {
    const DirectoryLook& look = node.look;
    if (!keeping_ || !node.read || !look.keep) return Verdict::kReadSubtree;
    if (look.watch != kNoWatch) {
      if (kept.notes.StatusChanged(look.watch)) return Verdict::kReadSubtree;
      return kept.notes.Changed(look.watch) ? Verdict::kRead : Verdict::kUse;
    }
    DirectoryStatus now;
    if (!KeptStatus().StatusOf(AT_FDCWD, relative_.c_str(), now)) {
      return Verdict::kReadSubtree;  // gone, or out of reach: a fresh look
    }
    switch (JudgeByStatus(now, look)) {
      case StatusVerdict::kUnchanged:
        return Verdict::kUse;
      case StatusVerdict::kEntriesMayDiffer:
        return Verdict::kRead;
      case StatusVerdict::kAllMayDiffer:
        break;
    }
    return Verdict::kReadSubtree;
  }

  // Whether the walk passes over the subtree of a subdirectory, noted as
  // `below`, that it would judge on its own: when every directory of it would
  // be served as kept (no event of this walk touches its watches) without
  // naming anything or crossing the budget, and none of its names begins as the
  // walk lists. The order of the listing and of the messages is then the
  // same as that of a walk through it, which would add nothing to either.
  bool PassOver(const KeptNode::Below& below) const {
    return only_ && keeping_ && !below.initials.test(*only_) &&
           kept_bytes_ + below.cost <= kept_tree_knobs.budget &&
           Untouched(below);
  }

  // Whether the subtree noted as `below` is sealed and no event that the
  // walk learnt of touches its watches.
  static bool Untouched(const KeptNode::Below& below) {
    if (!below.sealed) return false;
    return !kept.notes.Touched(below.lowest_watch, below.highest_watch);
  }

  // A kept directory that must be opened is no longer where it was: the
  // tree changed during the walk, which starts afresh from the top.
  bool Restart(Visit& visit) {
    readers_.reset();
    frames_.clear();
    entered_.clear();
    chain_.Clear();
    ForgetTree();
    started_ = false;
    kept_bytes_ = 0;
    visit = {};
    visit.restart = true;
    return true;
  }

  void Finish() {
    finished_ = true;
    kept.notes.Forget();  // the events learnt before the walk had their effect
    if (kept.disabled) {
      ForgetTree();
    } else {
      kept.whole = kept.top->Seal();  // the tree as this walk leaves it
    }
  }

  static constexpr std::size_t kNew = static_cast<std::size_t>(-1);

  const std::size_t budget_;          // the walk's descriptors, threads'
                                      // shares included
  const std::size_t readers_wanted_;  // reader threads, 0 for none
  DirectoryChain chain_;
  std::unique_ptr<Readers> readers_;  // started with the first read ahead
  bool finished_ = false;
  bool keeping_ = true;
  bool started_ = false;
  std::size_t kept_bytes_ = 0;  // what the kept nodes walked so far take
  // The fold of the first byte of every name the walk lists, when only
  // names of one such byte are listed.
  std::optional<unsigned char> only_;
  std::string relative_;  // the host path from the top, for status
  std::vector<Frame> frames_;
  // What Commit() works with, kept from one directory to the next.
  std::vector<Entered> entered_;  // since the last Next()
  std::vector<std::size_t> matched_;
  std::unordered_map<std::string_view, std::size_t> earlier_;
  std::vector<Ticket> unwanted_;
};

}  // namespace

std::unique_ptr<Traversal> KeptTraversalOfRun() {
  return std::make_unique<KeptTraversal>();
}

}  // namespace kelto
