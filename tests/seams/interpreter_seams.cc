// The test seams of the command interpreter (interpreter/testing.h): the
// built-in DIR's lines, a walk of any traversal, and what the last walk
// read and how many walks were listed whole, told by the walk's observer,
// which also hands each step of a walk to a test's program (OnWalkSteps).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/builtin_interpreter.h"
#include "interpreter/directory_walk.h"
#include "interpreter/testing.h"

namespace kelto {
namespace {

class Observer final : public WalkObserver {
 public:
  Observer() { walk_observer = this; }
  void Begun() override {
    if (begun_) begun_();
  }
  void Listed() override {
    if (listed_) listed_();
  }
  void ServedWhole() override { ++walks_served_whole_; }
  void Ended(std::size_t directories_read) override {
    directories_read_ = directories_read;
  }

  std::function<void()> begun_;
  std::function<void()> listed_;
  std::size_t directories_read_ = 0;
  std::size_t walks_served_whole_ = 0;
};

// Made at its first use, whichever static object of the seams asks first;
// and at the start in any case, so that every walk reports to it.
Observer& TheObserver() {
  static Observer observer;
  return observer;
}
[[maybe_unused]] const bool installed = (TheObserver(), true);

}  // namespace

std::vector<std::string> ListEntries(std::string_view pattern,
                                     bool subdirectories) {
  const Lines lines = WalkDirectories(pattern, subdirectories);
  std::vector<std::string> copies;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    copies.emplace_back(lines[k]);
  }
  if (copies.empty()) copies.emplace_back(kNoMatch);
  return copies;
}

Lines WalkWith(std::unique_ptr<Traversal> traversal, std::string_view pattern,
               bool subdirectories) {
  return WalkTraversal(std::move(traversal), pattern, subdirectories);
}

std::size_t DirectoriesReadByLastWalk() {
  return TheObserver().directories_read_;
}

std::size_t WalksServedWhole() {
  return TheObserver().walks_served_whole_;
}

void OnWalkSteps(std::function<void()> begun, std::function<void()> listed) {
  TheObserver().begun_ = std::move(begun);
  TheObserver().listed_ = std::move(listed);
}

}  // namespace kelto
