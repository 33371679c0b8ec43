// The walk through kelto_seamed, whose seams force the reader threads and
// stop a walk at an exact visit: a split directory with a subdirectory that
// a listing line cannot carry, at every place of the order the file system
// reads it in, lists as a walk on one thread lists it; and an ending signal
// or a failure at every visit of a walk ends the run cleanly, with the
// files as the passes before it left them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <string>
#include <vector>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

// How a run reads ahead: with the walk's thread alone, with reader threads
// where a run's would read, or wherever they can.
struct Reading {
  const char* what;
  std::vector<std::string> env;
};

const Reading kOneThread{"one thread", {"KELTO_SEAM_THREADS=1"}};
const Reading kReaders{"readers", {"KELTO_SEAM_THREADS=8"}};
const Reading kEverywhere{"readers everywhere",
                          {"KELTO_SEAM_THREADS=4", "KELTO_SEAM_EVERYWHERE=1"}};

Outcome RunSeamed(const std::string& dir, const Reading& reading,
                  std::vector<std::string> seams = {}) {
  RunOptions options;
  options.env = reading.env;
  options.env.push_back("KELTO_DATA_AREA=unlimited");
  options.env.insert(options.env.end(), seams.begin(), seams.end());
  options.timeout_seconds = 300;
  return RunKelto(dir, options);
}

// The names of `dir`'s entries in the order the file system reads them.
std::vector<std::string> ReadOrder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  return names;
}

void MakeDirectory(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

enum class Place { kFirst, kMiddle, kLast };

// Makes `dir` hold Dir1 to Dir9 and a directory whose name holds `odd`,
// which the file system reads at `place` among them; its name, or nothing
// when no name of a few hundred tried lands there.
std::string PlaceOddDirectory(const std::string& dir, char odd, Place place) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    const std::string odd_name =
        "odd" + std::string(1, odd) + std::to_string(attempt);
    // Made where it is to stand, for file systems that read in the order
    // of making; hash orders land anywhere, and the attempts go on.
    const int before = place == Place::kFirst  ? 0
                       : place == Place::kLast ? 9
                                               : 4 + attempt % 2;
    for (int n = 1; n <= 9; ++n) {
      if (n - 1 == before) MakeDirectory(dir + "/" + odd_name);
      MakeDirectory(dir + "/Dir" + std::to_string(n));
    }
    if (before == 9) MakeDirectory(dir + "/" + odd_name);
    const std::vector<std::string> order = ReadOrder(dir);
    std::size_t at = 0;
    while (at < order.size() && order[at] != odd_name) ++at;
    const bool landed = place == Place::kFirst ? at == 0
                        : place == Place::kLast
                            ? at + 1 == order.size()
                            : at > 0 && at + 1 < order.size();
    if (landed && order.size() == 10) return odd_name;
    for (const std::string& name : order) ::rmdir((dir + "/" + name).c_str());
  }
  return {};
}

struct OddCase {
  const char* what;
  char odd;
};

TEST(ReadAheadTest, ASplitDirectoryWithAnUncarriableSubdirectoryListsAsOne) {
  const OddCase kOdd[] = {
      {"a line feed", '\n'},
      {"a carriage return", '\r'},
      {"0x1A", '\x1a'},
      {"a backslash", '\\'},
  };
  const std::pair<const char*, Place> kPlaces[] = {
      {"first", Place::kFirst},
      {"in the middle", Place::kMiddle},
      {"last", Place::kLast}};
  for (const OddCase& odd : kOdd) {
    for (const auto& [place_name, place] : kPlaces) {
      const std::string what = std::string(odd.what) + ", " + place_name;
      TempDir tree;
      // Deep enough for the readers of a run: the walk hands out the
      // subdirectories of the second level; c has ten, which its reader
      // splits.
      const std::string c = tree / "a/b/c";
      MakeTree(tree, {"a/", "a/b/", "a/b/c/"});
      const std::string odd_name = PlaceOddDirectory(c, odd.odd, place);
      ASSERT_FALSE(odd_name.empty()) << what << ": no name lands there";
      for (int n = 1; n <= 9; ++n) {
        const std::string dir = c + "/Dir" + std::to_string(n);
        MakeDirectory(dir + "/x");
        WriteFile(dir + "/x/Apple", "");
      }
      // Below the odd directory, enough for the readers to be busy there
      // when the walk passes it by.
      for (int i = 0; i < 10; ++i) {
        const std::string s = c + "/" + odd_name + "/s" + std::to_string(i);
        MakeDirectory(s);
        for (int j = 0; j < 10; ++j) {
          MakeDirectory(s + "/t" + std::to_string(j));
          WriteFile(s + "/t" + std::to_string(j) + "/Apple", "");
        }
      }
      const Outcome alone = RunSeamed(tree.path(), kOneThread);
      const std::string listed = ReadFile(tree / "KELTO.LST");
      EXPECT_EQ(alone.status, 1) << what << ": " << alone.err;
      EXPECT_EQ(alone.out, kCompleteRun) << what;
      EXPECT_NE(alone.err.find("its name holds a byte that a listing line "
                               "cannot carry"),
                std::string::npos)
          << what << ": " << alone.err;
      for (int n = 1; n <= 9; ++n) {
        EXPECT_NE(listed.find(Dos(c) + "\\Dir" + std::to_string(n) +
                              "\\x\\Apple\r\n"),
                  std::string::npos)
            << what << ": Dir" << n;
      }
      for (const Reading& reading : {kReaders, kEverywhere}) {
        for (int round = 0; round < 3; ++round) {
          const Outcome run = RunSeamed(tree.path(), reading);
          EXPECT_EQ(run.status, 1) << what << ", " << reading.what;
          EXPECT_EQ(run.signal, 0) << what << ", " << reading.what;
          EXPECT_EQ(run.out, alone.out) << what << ", " << reading.what;
          EXPECT_EQ(run.err, alone.err) << what << ", " << reading.what;
          EXPECT_EQ(ReadFile(tree / "KELTO.LST"), listed)
              << what << ", " << reading.what;
        }
      }
    }
  }
}

// A tree with duplicates for the passes A, B and C, directories at every
// depth up to four, and a directory `x` whose subdirectories stay kept
// when it is read again.
void MakeSweepTree(const std::string& top) {
  MakeTree(top,
           {"Apple",      "Banana",     "x/",       "x/Apple", "x/y/",
            "x/y/Banana", "x/y/Cherry", "x/z/",     "x/z/w/",  "x/z/w/Apple",
            "x/z/v/",     "q/",         "q/Cherry", "q/r/",    "q/r/s/",
            "q/r/s/Date", "q/r/Date",   "q/p/",     "q/o/",    "q/o/Elder"});
}

// The lines of `list` that passes before the `pass`-th wrote: the list file
// holds each pass's lines after the lines of the passes before it.
std::string LinesOfPassesBefore(const std::string& list, std::size_t pass) {
  const std::string before(kInitials.substr(0, pass - 1));
  std::string lines;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find("\r\n", at) + 2;
    const std::string line = list.substr(at, end - at);
    const char initial = static_cast<char>(
        std::toupper(static_cast<unsigned char>(line[line.rfind('\\') + 1])));
    if (before.find(initial) == std::string::npos) break;
    lines += line;
    at = end;
  }
  return lines;
}

struct Sweep {
  const char* what;
  const Reading& reading;
  std::size_t pass;  // the pass whose walk is stopped
  bool change;       // x changes at the start of that pass
  // The directories that walk visits at least: every one in the first; in
  // a later one, those with a name of the pass's initial below them or a
  // change (the top, x, x/y and q for C, where x changes). The rest may be
  // passed over: with readers, whose watches interleave, not always.
  int visits;
};

// How a walk is stopped: the seam that stops it, and how the run then ends.
struct Ending {
  const char* what;
  const char* seam;
  int status;
  std::string after_progress;  // the console's bytes after the progress lines
  bool interrupted;  // the standard error says what KELTO.LST holds then
};

// Stops the walk of the sweep's pass after each of its visits in turn, until
// a run completes, and holds each stopped run against `ending`: its status,
// its console, its standard error (nothing, or after a signal the passes
// that KELTO.LST holds), KELTO.LST as the passes before left it, and
// KELTO.TMP as the pass before left it. The number of runs that stopped.
int SweepEveryVisit(const Sweep& sweep, const Ending& ending) {
  TempDir reference;
  MakeSweepTree(reference.path());
  EXPECT_EQ(RunSeamed(reference.path(), kOneThread).status, 0);
  const std::string before_there =
      LinesOfPassesBefore(ReadFile(reference / "KELTO.LST"), sweep.pass);
  const char initial = kInitials[sweep.pass - 1];
  int stopped = 0;
  for (int k = 1; k < 1000; ++k) {
    TempDir tree;
    MakeSweepTree(tree.path());
    const std::string t = Dos(tree.path());
    // The reference's lines, as they stand in this tree.
    std::string before = before_there;
    const std::string there = Dos(reference.path());
    for (std::size_t at = 0; (at = before.find(there, at)) != std::string::npos;
         at += t.size()) {
      before.replace(at, there.size(), t);
    }
    std::vector<std::string> seams = {
        "KELTO_SEAM_PASS=" + std::to_string(sweep.pass),
        std::string(ending.seam) + "=" + std::to_string(k)};
    if (sweep.change) {
      seams.push_back("KELTO_SEAM_CHANGE=" + std::to_string(sweep.pass) + ":" +
                      (tree / "x"));
    }
    const Outcome run = RunSeamed(tree.path(), sweep.reading, seams);
    const std::string what = std::string(ending.what) + ", " + sweep.what +
                             ", visit " + std::to_string(k);
    if (run.status == 0 && run.out == kCompleteRun) break;  // past the last
    ++stopped;
    EXPECT_EQ(run.status, ending.status) << what << ": " << run.err;
    EXPECT_EQ(run.signal, 0) << what;
    EXPECT_EQ(run.out, ProgressUpTo(initial) + ending.after_progress) << what;
    EXPECT_EQ(run.err,
              ending.interrupted
                  ? "kelto: interrupted in the " + std::string(1, initial) +
                        " pass; KELTO.LST holds the pairs of the passes "
                        "before it\n"
                  : "")
        << what;
    EXPECT_EQ(ReadFile(tree / "KELTO.LST"), before) << what;
    if (sweep.pass == 1) {
      EXPECT_FALSE(Exists(tree / "KELTO.TMP")) << what;
    } else if (kInitials[sweep.pass - 2] == 'B') {
      EXPECT_EQ(ReadFile(tree / "KELTO.TMP"),
                CrLf({t + "\\Banana", t + "\\x\\y\\Banana"}))
          << what;
    }
  }
  return stopped;
}

const Sweep kSweeps[] = {
    {"the first walk, readers everywhere", kEverywhere, 1, false, 11},
    {"the first walk, one thread", kOneThread, 1, false, 11},
    {"a later walk that reads x again, one thread", kOneThread, 3, true, 4},
    {"a later walk that reads x again, readers everywhere", kEverywhere, 3,
     true, 4},
    // Unchanged, the C pass takes the listing made ahead, one step, while
    // the thread makes those of the passes after it.
    {"a later walk that takes its listing made ahead, one thread", kOneThread,
     3, false, 1},
    {"a later walk that takes its listing made ahead, readers everywhere",
     kEverywhere, 3, false, 1},
};

TEST(WalkEndingTest, ASignalOrAFailureAtEveryVisitEndsTheRunCleanly) {
  const Ending kEndings[] = {
      {"SIGTERM", "KELTO_SEAM_SIGNAL_AT", 128 + SIGTERM, "", true},
      {"failure 57", "KELTO_SEAM_FAIL_AT", 57, FailureLine(57), false},
  };
  for (const Ending& ending : kEndings) {
    for (const Sweep& sweep : kSweeps) {
      EXPECT_GE(SweepEveryVisit(sweep, ending), sweep.visits)
          << ending.what << ", " << sweep.what
          << ": every directory it visits is a place to stop";
    }
  }
}

}  // namespace
}  // namespace kelto
