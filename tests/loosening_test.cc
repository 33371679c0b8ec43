// -i, --normalize and --ignore-extension: a scan that compares names by
// their loosened keys, each name in the pass of its key's initial, and a
// view that groups by the key its list file's run used, splits by a
// stricter one, and refuses a looser one. Refused with COMSPEC.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "posix_support.h"
#include "run_kelto.h"

namespace kelto::testing {
namespace {

const std::string kKelvin = "\xE2\x84\xAA";  // U+212A KELVIN SIGN
const std::string kEAcute = "\xC3\xA9";
const std::string kCapitalEAcute = "\xC3\x89";
const std::string kCombiningAcute = "\xCC\x81";

// Pairs of names that one loosening or another makes one, each in a
// directory a/ and b/ of its own.
void MakeNames(const TempDir& tree) {
  MakeTree(tree, {"a/", "b/", "c/", "out/", "a/README", "b/readme",
                  "a/report.pdf", "b/report.docx", "a/Caf" + kEAcute,
                  "b/Cafe" + kCombiningAcute, "a/Stra\xC3\x9F" "e", "b/STRASSE",
                  "a/" + kKelvin + "elvin", "b/kelvin",
                  "a/" + kCapitalEAcute + "cole", "b/" + kEAcute + "cole",
                  "c/" + kKelvin + "x", "c/Kx", "a/Exact", "b/Exact"});
}

// The groups that `kelto --groups -0 out` shows, each as the set of its
// paths below the tree.
std::set<std::set<std::string>> Groups(const TempDir& tree,
                                       std::vector<std::string> view = {}) {
  RunOptions options;
  options.args = {"--groups", "-0", "out"};
  options.args.insert(options.args.end(), view.begin(), view.end());
  const Outcome run = RunKelto(tree.path(), options);
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::set<std::string>> groups;
  std::set<std::string> group;
  std::size_t at = 0;
  for (std::size_t end; (end = run.out.find('\0', at)) != std::string::npos;
       at = end + 1) {
    const std::string path = run.out.substr(at, end - at);
    if (path.empty()) {
      groups.insert(group);
      group.clear();
    } else {
      group.insert(path.substr(tree.path().size() + 1));
    }
  }
  return groups;
}

Outcome Scan(const TempDir& tree, std::vector<std::string> options) {
  RunOptions run;
  run.args = {"-u", "-q", "-o", "out"};
  run.args.insert(run.args.end(), options.begin(), options.end());
  return RunKelto(tree.path(), run);
}

using Group = std::set<std::string>;

struct OptionCase {
  std::vector<std::string> options;
  std::set<Group> groups;
};

TEST(LooseningTest, EachOptionGroupsTheNamesItMakesOneAndOnlyThose) {
  const Group exact = {"a/Exact", "b/Exact"};
  const Group readme = {"a/README", "b/readme"};
  const Group report = {"a/report.pdf", "b/report.docx"};
  const Group cafe = {"a/Caf" + kEAcute, "b/Cafe" + kCombiningAcute};
  const Group strasse = {"a/Stra\xC3\x9F" "e", "b/STRASSE"};
  const Group kelvin = {"a/" + kKelvin + "elvin", "b/kelvin"};
  const Group ecole = {"a/" + kCapitalEAcute + "cole", "b/" + kEAcute + "cole"};
  const Group kx = {"c/" + kKelvin + "x", "c/Kx"};
  const Group own = {"out/KELTO.LST", "out/KELTO.TMP"};
  const OptionCase kCases[] = {
      {{}, {exact}},
      {{"-i"}, {exact, readme, strasse, kelvin, ecole, kx}},
      {{"--normalize"}, {exact, cafe, kx}},
      {{"--ignore-extension"}, {exact, report, own}},
      {{"-i", "--normalize", "--ignore-extension"},
       {exact, readme, report, cafe, strasse, kelvin, ecole, kx, own}},
  };
  for (const OptionCase& c : kCases) {
    TempDir tree;
    MakeNames(tree);
    std::vector<std::string> options = c.options;
    options.push_back("-a");
    const Outcome run = Scan(tree, options);
    const std::string what = c.options.empty() ? "exact" : c.options.front();
    EXPECT_EQ(run.status, 0) << what << run.err;
    EXPECT_EQ(Groups(tree), c.groups) << what;
    // Each path once: every name is in the pass of its key's initial alone.
    const std::string list = ReadFile(tree / "out/KELTO.LST");
    std::map<std::string, int> lines;
    for (std::size_t at = 0, end; (end = list.find("\r\n", at)) != list.npos;
         at = end + 2) {
      ++lines[list.substr(at, end - at)];
    }
    for (const auto& [line, count] : lines) EXPECT_EQ(count, 1) << what << line;
  }
}

TEST(LooseningTest, WithoutAllNamesAKeyOfAnotherInitialIsCountedNotReported) {
  TempDir tree;
  MakeNames(tree);
  REQUIRE_ATTRIBUTES(tree.path());
  // The Kelvin sign is K under --normalize alone, in the K pass.
  ASSERT_EQ(Scan(tree, {"--normalize"}).status, 0);
  EXPECT_EQ(Groups(tree).count({"c/" + kKelvin + "x", "c/Kx"}), 1u);
  const Outcome run = Scan(tree, {"-i"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::set<Group> groups = Groups(tree);
  // The Kelvin sign folds to k, the K pass's; é is no letter of the passes.
  EXPECT_EQ(groups.count({"a/" + kKelvin + "elvin", "b/kelvin"}), 1u);
  EXPECT_EQ(groups.count({"a/Stra\xC3\x9F" "e", "b/STRASSE"}), 1u);
  EXPECT_EQ(groups.count({"a/" + kCapitalEAcute + "cole",
                          "b/" + kEAcute + "cole"}),
            0u);
  RunOptions options;
  options.args = {"--groups", "-m", "out"};
  const Outcome view = RunKelto(tree.path(), options);
  EXPECT_NE(view.err.find("2 entries whose names begin with another "
                          "character, such as "),
            std::string::npos)
      << view.err;
  EXPECT_NE(view.err.find("need kelto -u -a -i -o out"), std::string::npos)
      << view.err;
}

TEST(LooseningTest, TheViewGroupsByTheRecordsKeySplitsStricterRefusesLooser) {
  TempDir tree;
  MakeNames(tree);
  REQUIRE_ATTRIBUTES(tree.path());
  RunOptions shown;
  shown.args = {"-u", "-a", "-i", "--ignore-extension", "-o", "out"};
  const Outcome scan = RunKelto(tree.path(), shown);
  ASSERT_EQ(scan.status, 0) << scan.err;
  // The pass of a folded initial is spelt as the key spells it.
  EXPECT_NE(scan.out.find("SORTING THE " + kEAcute + "* FILES\r\n"),
            std::string::npos)
      << scan.out;
  EXPECT_EQ(scan.out.find("SORTING THE " + kCapitalEAcute), std::string::npos);
  const std::set<Group> recorded = Groups(tree);
  EXPECT_EQ(recorded.count({"a/README", "b/readme"}), 1u);
  EXPECT_EQ(recorded.count({"a/report.pdf", "b/report.docx"}), 1u);
  EXPECT_EQ(Groups(tree, {"-i", "--ignore-extension"}), recorded);
  // Stricter: each group split by the view's key.
  const std::set<Group> by_case = Groups(tree, {"-i"});
  EXPECT_EQ(by_case.count({"a/README", "b/readme"}), 1u);
  EXPECT_EQ(by_case.count({"a/report.pdf", "b/report.docx"}), 0u);
  // --name looks at each path's own name; --sort=name orders by the key.
  RunOptions options;
  options.args = {"--groups", "-c", "--name", "README", "out"};
  EXPECT_EQ(RunKelto(tree.path(), options).out, "");
  options.args = {"--groups", "-c", "--name", "[Rr][Ee][Aa]*", "out"};
  EXPECT_EQ(RunKelto(tree.path(), options).out, "2\tREADME\n");
  options.args = {"--groups", "-c", "--sort=name", "out"};
  const std::string sorted = RunKelto(tree.path(), options).out;
  EXPECT_LT(sorted.find("\tExact\n"), sorted.find("\tREADME\n")) << sorted;
  EXPECT_LT(sorted.find("\tREADME\n"), sorted.find("\treport.pdf\n"))
      << sorted;  // "readme" before "report", though "R" < "r" would not
  EXPECT_LT(sorted.find("\treport.pdf\n"), sorted.find("\tStra")) << sorted;
  // Looser: refused.
  options.args = {"--groups", "--normalize", "out"};
  const Outcome looser = RunKelto(tree.path(), options);
  EXPECT_EQ(looser.status, 2);
  // The scan named is the record's, of its top into OUT.
  EXPECT_EQ(looser.err,
            "kelto: the list was made without --normalize; scan again with "
            "kelto -u -a --normalize -o out " +
                tree.path() + "\n");
  // A list file without a record: the view's options are the scan's.
  MakeTree(tree, {"copy/"});
  WriteFile(tree / "copy/KELTO.LST", ReadFile(tree / "out/KELTO.LST"));
  options.args = {"--groups", "-c", "copy"};
  EXPECT_EQ(RunKelto(tree.path(), options).out, "2\tExact\n");
  options.args = {"--groups", "-c", "-i", "--ignore-extension", "copy"};
  const Outcome own = RunKelto(tree.path(), options);
  EXPECT_NE(own.out.find("2\tREADME\n"), std::string::npos) << own.out;
  EXPECT_NE(own.out.find("2\treport.pdf\n"), std::string::npos) << own.out;
}

// A key grows up to three times (U+0390 folds from 2 bytes to 6) and is
// charged at its loosened length: at the fixed data area's edge for the
// exact keys, the folded ones find no room (14), and -u lifts it.
TEST(LooseningTest, KeysAreChargedAtTheirLoosenedLength) {
  TempDir tree;
  MakeTree(tree, {"d/"});
  std::string name = "A";
  for (int k = 0; k < 100; ++k) name += "\xCE\x90";
  const auto file = [&](int k) {
    return tree / ("d/" + name + std::to_string(1000 + k));
  };
  int made = 0;
  // Makes the tree hold `n` such names.
  const auto hold = [&](int n) {
    for (; made < n; ++made) WriteFile(file(made), "");
    for (; made > n; --made) ::unlink(file(made - 1).c_str());
  };
  const auto status = [&](std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.args.push_back("-q");
    return RunKelto(tree.path(), options).status;
  };
  // The most names whose exact run completes in the fixed area.
  int fits = 1, fails = 1000;
  hold(fails);
  ASSERT_NE(status({}), 0) << "1,000 names fit the fixed area";
  while (fails - fits > 1) {
    const int mid = (fits + fails) / 2;
    hold(mid);
    (status({}) == 0 ? fits : fails) = mid;
  }
  hold(fits);
  ASSERT_EQ(status({}), 0);
  EXPECT_EQ(status({"-i"}), 14);
  EXPECT_EQ(status({"-u", "-i"}), 0);
}

// Of a list made with -i --normalize, -i alone splits nothing: the fold
// alone joins alpha, U+0345 and U+0301 with alpha, iota and U+0301, which
// the canonical caseless match keeps apart. A group's name is that of its
// first path shown.
TEST(LooseningTest, AViewThatWouldNotSplitTheGroupsIsRefused) {
  TempDir tree;
  const std::string alpha = "\xCE\xB1", iota = "\xCE\xB9";
  MakeTree(tree, {"a/", "b/", "x/", "y/", "z/", "out/",
                  "a/x" + alpha + "\xCD\x85\xCC\x81",
                  "b/x" + alpha + iota + "\xCC\x81", "x/a.txt", "y/A.md",
                  "z/a.md"});
  REQUIRE_ATTRIBUTES(tree.path());
  ASSERT_EQ(Scan(tree, {"-a", "-i"}).status, 0);
  EXPECT_EQ(Groups(tree).count({"a/x" + alpha + "\xCD\x85\xCC\x81",
                                "b/x" + alpha + iota + "\xCC\x81"}),
            1u);
  ASSERT_EQ(Scan(tree, {"-a", "-i", "--normalize", "--ignore-extension"})
                .status,
            0);
  RunOptions options;
  options.args = {"--groups", "-i", "out"};
  const Outcome view = RunKelto(tree.path(), options);
  EXPECT_EQ(view.status, 2);
  EXPECT_EQ(view.err,
            "kelto: the list was made with -i --normalize, whose groups -i "
            "alone does not split; scan again with kelto -u -a -i -o out " +
                tree.path() + "\n");
  options.args = {"--groups", "-c", "--name", "*.md", "out"};
  EXPECT_EQ(RunKelto(tree.path(), options).out, "2\tA.md\n");
}

TEST(LooseningTest, AnInterpreterNamedByComspecRefusesThem) {
  for (const std::string option : {"-i", "--normalize", "--ignore-extension"}) {
    ScriptedRun scripted;
    RunOptions options;
    options.args = {option};
    const Outcome run = scripted.Go(options);
    EXPECT_EQ(run.status, 2) << option;
    EXPECT_EQ(run.out, "") << option;
    EXPECT_NE(run.err.find("unset COMSPEC for the built-in one"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Exists(scripted.tree() / "KELTO.LST")) << option;
  }
}

}  // namespace
}  // namespace kelto::testing
