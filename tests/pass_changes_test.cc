// Changes of the tree between passes, at exact points: an interposer
// (pass_changes.cc) makes them as kelto writes a pass's progress line,
// before that pass's command starts, and saves each pass's KELTO.TMP. A run
// that keeps the tree from walk to walk must write every byte that a run
// whose every walk reads the tree afresh writes on the same tree with the
// same changes: each pass's KELTO.TMP, KELTO.LST, the console, the
// standard error and the status. With the walk's thread alone and with
// reader threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace testing;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitized = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitized = false;
#endif

// A change before the command of the pass-th pass (1 for A), as sh runs it
// in the top directory.
struct Planned {
  int pass;
  std::string command;
};

// What the fresh run's listing of the pass-th pass holds, or lacks, when
// the change took effect at that moment.
struct Sign {
  int pass;
  std::string tail;  // the end of a line, from a backslash on
  bool listed;
};

struct Scenario {
  const char* what;
  std::vector<std::string> names;  // the tree, as MakeTree takes it
  std::vector<std::string> args;
  std::vector<Planned> plan;
  std::vector<Sign> signs;
};

const std::vector<std::string> kTree = {
    "Apple",      "Banana",     "x/",       "x/Apple", "x/y/",
    "x/y/Banana", "x/y/Cherry", "x/z/",     "x/z/w/",  "x/z/w/Apple",
    "q/",         "q/Cherry",   "q/r/",     "q/r/s/",  "q/r/s/Date",
    "q/o/",       "q/o/Elder",  "K/",       "K/Kiwi",  "m/",
    "m/n/",       "m/n/Melon",  "m/n/Plum", "m/Quince"};

const Scenario kScenarios[] = {
    {"renames, removals, creations at every depth, a link",
     kTree,
     {},
     {
         {2, "mv x/y/Banana q/r/Banana"},  // before its own pass
         {3, ": > q/r/s/Apricot"},         // of a pass gone by
         {3, "rm q/Cherry"},               // of this pass
         {4, "mv q/r/s/Date q/r/s/Fig"},   // to a later pass
         {5, "mv q/o q/Olive"},            // a directory renamed
         {7, "mkdir -p x/z/w/Grape/Gum && : > x/z/w/Grape/Gum/Guava"},
         {11, "rm -r K"},                          // a directory removed
         {13, "mv m/n m/Nut"},                     // renamed before its pass
         {16, ": > m/Nut/Pear && rm m/Nut/Plum"},  // in a renamed directory
         {17, "rm -r q/r && ln -s .. q/r"},        // replaced by a link
         {26, ": > x/z/w/Zebra && : > Zinc"},      // deep and at the top
     },
     {
         {2, "\\q\\r\\Banana", true},
         {2, "\\x\\y\\Banana", false},
         {3, "\\q\\Cherry", false},
         {3, "\\x\\y\\Cherry", true},
         {6, "\\q\\r\\s\\Fig", true},
         {5, "\\q\\Olive\\Elder", true},
         {7, "\\x\\z\\w\\Grape\\Gum\\Guava", true},
         {11, "\\K\\Kiwi", false},
         {11, "\\KELTO.LST", true},
         {13, "\\m\\Nut\\Melon", true},
         {14, "\\m\\Nut", true},
         {16, "\\m\\Nut\\Pear", true},
         {16, "\\m\\Nut\\Plum", false},
         {18, "\\q\\r", true},
         {19, "\\q\\r\\s", false},
         {26, "\\x\\z\\w\\Zebra", true},
         {26, "\\Zinc", true},
     }},
    {"-a: an initial that appears before the names are learnt, one that "
     "goes after",
     {"a/", "a/_one", "b/", "b/_one", "a/~two", "b/~two", "a/+three",
      "b/+three"},
     {"-a"},
     {
         {36, ": > a/@four && : > b/@four"},  // before the names' walk
         {37, "rm a/~two b/~two"},            // after it
         {37, "rm a/_one"},
     },
     {
         {37, "\\a\\+three", true},
         {38, "\\a\\@four", true},
         {39, "\\b\\_one", true},
         {39, "\\a\\_one", false},
         {40, "\\a\\~two", false},
     }},
};

struct Reading {
  const char* what;
  std::vector<std::string> env;
};

const Reading kReadings[] = {
    {"one thread", {"KELTO_SEAM_THREADS=1"}},
    {"readers", {"KELTO_SEAM_THREADS=8"}},
    {"readers everywhere", {"KELTO_SEAM_THREADS=4", "KELTO_SEAM_EVERYWHERE=1"}},
};

// What a run wrote: its outcome, each pass's KELTO.TMP and KELTO.LST.
struct Written {
  Outcome outcome;
  std::vector<std::string> listings;  // [n - 1]: the n-th pass's KELTO.TMP
  std::string list;
};

// Makes the scenario's tree at `top` (gone before), runs kelto_seamed in it
// with the plan, and collects what it wrote.
Written RunPlanned(const std::string& top, const Scenario& scenario,
                   const Reading& reading, bool fresh) {
  TempDir save;
  ::system(("rm -rf '" + top + "'").c_str());
  EXPECT_EQ(::mkdir(top.c_str(), 0755), 0) << top;
  for (const std::string& name : scenario.names) MakeTree(top, {name});
  const std::string plan = save / "plan";
  std::string text;
  for (const Planned& planned : scenario.plan) {
    text += std::to_string(planned.pass) + " " + planned.command + "\n";
  }
  WriteFile(plan, text);
  RunOptions options;
  options.env = reading.env;
  options.env.push_back("KELTO_DATA_AREA=unlimited");
  options.env.push_back(std::string("LD_PRELOAD=") + KELTO_PASS_CHANGES);
  options.env.push_back("KELTO_PASS_PLAN=" + plan);
  options.env.push_back("KELTO_PASS_SAVE=" + save.path());
  if (fresh) options.env.push_back("KELTO_SEAM_FRESH=1");
  options.args = scenario.args;
  options.timeout_seconds = 300;
  Written written;
  written.outcome = RunKelto(top, options);
  for (int pass = 1; Exists(save / std::to_string(pass)); ++pass) {
    written.listings.push_back(ReadFile(save / std::to_string(pass)));
  }
  written.listings.push_back(ReadFile(top + "/KELTO.TMP"));
  written.list = ReadFile(top + "/KELTO.LST");
  return written;
}

// Whether `listing` has a line that ends with `tail`.
bool Lists(const std::string& listing, const std::string& tail) {
  return listing.find(tail + "\r\n") != std::string::npos;
}

TEST(PassChangesTest, EachPassListsWhatAFreshWalkListsAtThatMoment) {
  if (kSanitized || kThreadSanitized) {
    GTEST_SKIP() << "the sanitizers' runtime must be loaded first";
  }
  TempDir work;
  const std::string top = work / "t";
  for (const Scenario& scenario : kScenarios) {
    const Written fresh = RunPlanned(top, scenario, kReadings[0], true);
    const std::string what = scenario.what;
    ASSERT_EQ(fresh.outcome.status, 0) << what << ": " << fresh.outcome.err;
    EXPECT_EQ(fresh.outcome.err.find("pass_changes"), std::string::npos)
        << what << ": " << fresh.outcome.err;
    // The changes were made where they were planned.
    for (const Sign& sign : scenario.signs) {
      ASSERT_LT(static_cast<std::size_t>(sign.pass - 1), fresh.listings.size())
          << what;
      EXPECT_EQ(Lists(fresh.listings[sign.pass - 1], sign.tail), sign.listed)
          << what << ": pass " << sign.pass << ", " << sign.tail << "\n"
          << fresh.listings[sign.pass - 1];
    }
    for (const Reading& reading : kReadings) {
      const Written kept = RunPlanned(top, scenario, reading, false);
      const std::string how = what + ", " + reading.what;
      EXPECT_EQ(kept.outcome.status, fresh.outcome.status) << how;
      EXPECT_EQ(kept.outcome.out, fresh.outcome.out) << how;
      EXPECT_EQ(kept.outcome.err, fresh.outcome.err) << how;
      ASSERT_EQ(kept.listings.size(), fresh.listings.size()) << how;
      for (std::size_t pass = 0; pass < fresh.listings.size(); ++pass) {
        EXPECT_EQ(kept.listings[pass], fresh.listings[pass])
            << how << ": pass " << pass + 1;
      }
      EXPECT_EQ(kept.list, fresh.list) << how;
    }
  }
}

}  // namespace
}  // namespace kelto
