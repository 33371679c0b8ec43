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

#include <csignal>
#include <cstdio>
#include <filesystem>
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
  int status = 0;
  // Where the run's current directory stands at its end, from the top
  // (the plan may move it); its KELTO.TMP and KELTO.LST are read there.
  std::string ends_in = ".";
  bool default_area = false;  // the fixed data area, not an unlimited one
  // A directory of the tree (made first) that a tmpfs of its own is
  // mounted on, with these entries; the scenario needs root then.
  std::string tmpfs = "";
  std::vector<std::string> in_tmpfs = {};
};

const std::vector<std::string> kTree = {
    "Apple",      "Banana",     "x/",       "x/Apple", "x/y/",
    "x/y/Banana", "x/y/Cherry", "x/z/",     "x/z/w/",  "x/z/w/Apple",
    "q/",         "q/Cherry",   "q/r/",     "q/r/s/",  "q/r/s/Date",
    "q/o/",       "q/o/Elder",  "K/",       "K/Kiwi",  "m/",
    "m/n/",       "m/n/Melon",  "m/n/Plum", "m/Quince"};

// `count` files named `stem` and a number of four digits.
std::vector<std::string> Numbered(const std::string& stem, int count) {
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", k);
    names.push_back(stem + number);
  }
  return names;
}

// A tree whose D pass does not fit in the fixed data area.
std::vector<std::string> OverflowingD() {
  std::vector<std::string> names = {"Apple", "Cat", "d/", "d/Bee"};
  for (const std::string& name : Numbered("d/Date", 1500)) {
    names.push_back(name);
  }
  return names;
}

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
    // The runs go in work/p/t: the top's parent renamed raises no event in
    // the tree, yet every path below the top changes; then the top moves
    // away, and another directory takes its path.
    {"the top's parent renamed, the top moved and replaced",
     {"Apple", "Fig", "d/", "d/Fig", "d/Gum", "Hat", "Ink"},
     {},
     {
         {6, "cd ../.. && rm -rf q && mv p q"},
         {8, "cd ../.. && rm -rf r && mv q/t r && mkdir q/t && : > q/t/Ink"},
     },
     {
         {5, "\\p\\t\\Apple", false},
         {6, "\\q\\t\\d\\Fig", true},
         {7, "\\q\\t\\d\\Gum", true},
         {8, "\\r\\Hat", true},
         {9, "\\r\\Ink", true},
     },
     0,
     "../../r"},
    {"--prune .git",
     {"Apple", ".git/", ".git/Apple", ".git/objects/", ".git/objects/Bee",
      "src/", "src/Bee", "src/Cherry"},
     {"--prune", ".git"},
     {
         {2, ": > .git/Bean && : > src/Bean && : > .git/objects/Bay"},
         {3, "mv src src2 && mv .git/objects .git/o"},
     },
     {
         {2, "\\src\\Bean", true},
         {2, "\\.git\\Bean", false},
         {3, "\\src2\\Cherry", true},
     }},
    {"-a -i --normalize: a case pair and a name in NFD",
     {"a/", "b/", "a/Caf\xC3\xA9", "b/Cafe\xCC\x81", "a/Readme", "b/README",
      "a/_x", "b/_X"},
     {"-a", "-i", "--normalize"},
     {
         {3, ": > a/cab && : > b/CAB"},
         {18, "rm b/README && : > b/readme"},
         {37, "rm a/_x"},
     },
     {
         {3, "\\b\\CAB", true},
         {18, "\\b\\readme", true},
         {37, "\\a\\_x", false},
     }},
    {"the fixed data area fails the D pass",
     OverflowingD(),
     {},
     {
         {2, ": > d/Bay"},
         {3, "rm Cat && : > d/Cow"},
     },
     {
         {2, "\\d\\Bay", true},
         {3, "\\d\\Cow", true},
     },
     14,
     ".",
     true},
    // A pass whose initial begins a name that a listing line cannot carry
    // names it as a walk of that pass does, in its order, whether its
    // listing was made ahead or walked.
    {"names a listing line cannot carry, named by their passes",
     {"Apple", "d/", "d/Apple", "d/S\\x", "d/Sun", "e/", "e/T\\y",
      "e/S\\w", "e/f/", "e/f/Sun", "e/f/T\\z"},
     {},
     {
         {21, ": > d/Vine && : > 'd/V\\new'"},
     },
     {
         {22, "\\d\\Vine", true},
     },
     1},
    {"an ending signal while the next listings are made ahead",
     kTree,
     {},
     {
         {3, ": > q/Cone"},
         {5, "kill -TERM $PPID"},
     },
     {
         {3, "\\q\\Cone", true},
     },
     128 + SIGTERM},
    {"-x: a tmpfs inside the tree is listed, not entered",
     {"Apple", "m/", "d/", "d/Apple"},
     {"-x"},
     {
         {2, ": > m/Bee && : > d/Bee"},
     },
     {
         {2, "\\d\\Bee", true},
         {2, "\\m\\Bee", false},
     },
     0,
     ".",
     false,
     "m",
     {"Apple", "n/", "n/Apple"}},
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
  ::system(("rm -rf '" + top + "' && mkdir -p '" + top + "'").c_str());
  for (const std::string& name : scenario.names) MakeTree(top, {name});
  Mounts mounts;
  if (!scenario.tmpfs.empty()) {
    EXPECT_TRUE(mounts.Tmpfs(top + "/" + scenario.tmpfs)) << scenario.what;
    for (const std::string& name : scenario.in_tmpfs) {
      MakeTree(top + "/" + scenario.tmpfs, {name});
    }
  }
  const std::string plan = save / "plan";
  std::string text;
  for (const Planned& planned : scenario.plan) {
    text += std::to_string(planned.pass) + " " + planned.command + "\n";
  }
  WriteFile(plan, text);
  RunOptions options;
  options.env = reading.env;
  if (!scenario.default_area) {
    options.env.push_back("KELTO_DATA_AREA=unlimited");
  }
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
  const std::string end =
      std::filesystem::path(top + "/" + scenario.ends_in).lexically_normal();
  if (Exists(end + "/KELTO.TMP")) {
    written.listings.push_back(ReadFile(end + "/KELTO.TMP"));
  }
  written.list = ReadFile(end + "/KELTO.LST");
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
  const std::string top = work / "p/t";
  for (const Scenario& scenario : kScenarios) {
    if (!scenario.tmpfs.empty() && !Mounts::Private()) continue;
    const Written fresh = RunPlanned(top, scenario, kReadings[0], true);
    const std::string what = scenario.what;
    ASSERT_EQ(fresh.outcome.status, scenario.status)
        << what << ": " << fresh.outcome.err;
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
