// The plain traversal driver, for every host: each walk opens and reads
// every directory it enters, depth first.
#include <deque>
#include <vector>

#include "interpreter/traversal.h"

namespace kelto {

namespace {

class Plain final : public Traversal {
 public:
  explicit Plain(std::unique_ptr<DirectoryReader> reader)
      : reader_(std::move(reader)) {}

  bool Top(TopPath& top, int& err) override { return reader_->Top(top, err); }

  bool Next(Visit& visit) override {
    if (!started_) {
      started_ = true;
      DirectoryOutcome opened = reader_->OpenTop();
      return Hand({}, opened, visit);
    }
    while (!open_.empty()) {
      Open& innermost = open_.back();
      if (innermost.next < innermost.below.size()) {
        const DirectoryEntry& child = innermost.below[innermost.next++];
        return Hand(child.name, reader_->OpenChild(child), visit);
      }
      open_.pop_back();
      DirectoryOutcome closed = reader_->CloseInnermost();
      if (closed.step != DirectoryStep::kDone) {
        visit = {open_.size() - 1, {}, nullptr, closed, true, false};
        return true;
      }
    }
    return false;
  }

  void Enter(const DirectoryEntry& entry) override {
    open_.back().below.push_back(entry);
  }

  std::size_t DirectoriesRead() const override { return read_; }

 private:
  // A directory that is open, with the subdirectories to walk below it.
  struct Open {
    DirectoryEntries entries;
    std::vector<DirectoryEntry> below;  // names point into `entries`
    std::size_t next = 0;
  };

  // Reads the directory just opened, when it opened, and hands it over.
  bool Hand(std::string_view name, DirectoryOutcome opened, Visit& visit) {
    const std::size_t depth = open_.size();
    visit = {depth, name, nullptr, opened, false, false};
    if (opened.step != DirectoryStep::kDone) return true;
    // Open until the walk below it is done, read whole or not.
    Open& innermost = open_.emplace_back();
    visit.outcome = reader_->Read(innermost.entries);
    if (visit.outcome.step == DirectoryStep::kDone) ++read_;
    if (visit.outcome.step == DirectoryStep::kDone ||
        visit.outcome.step == DirectoryStep::kReadFailed) {
      visit.entries = &innermost.entries;
    }
    return true;
  }

  std::unique_ptr<DirectoryReader> reader_;
  bool started_ = false;
  // The directories open from the top down; a deque, so that the names in
  // `below` keep their place when one is added.
  std::deque<Open> open_;
  std::size_t read_ = 0;
};

}  // namespace

std::unique_ptr<Traversal> PlainTraversal(
    std::unique_ptr<DirectoryReader> reader) {
  return std::make_unique<Plain>(std::move(reader));
}

}  // namespace kelto
