// The view's ways of keeping and writing groups: --name, --min, the count
// lines of -c and the JSON Lines of --json, on hand-made list files, and
// the refusals of what does not go together.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "run_kelto.h"

namespace kelto::testing {
namespace {

Outcome View(const std::string& dir, std::vector<std::string> args) {
  RunOptions options;
  args.insert(args.begin(), "--groups");
  options.args = std::move(args);
  return RunKelto(dir, options);
}

// A list file of three groups, as a scan writes it (CR LF, pairs), with a
// name that holds a quote and a backslash-free LF, one of invalid UTF-8,
// and a drive-letter path of another machine.
void WriteList(const TempDir& dir) {
  WriteFile(dir / "KELTO.LST",
            CrLf({"\\b\\x.py", "\\a\\x.py", "\\c\\x.py", "\\b\\x.py",
                  "\\b\\q\"\nt", "\\a\\q\"\nt", "\\b\\bad\xFF", "\\a\\bad\xFF",
                  "D:\\OLD\\README", "\\a\\README"}));
}

TEST(ViewFormatsTest, CountLinesNameEachGroupAndMinAndNameKeepSome) {
  TempDir dir;
  WriteList(dir);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-c"}, "3\tx.py\n2\tq\"\nt\n2\tbad\xFF\n2\tREADME\n"},
      {{"-c", "--sort=count"}, "3\tx.py\n2\tq\"\nt\n2\tbad\xFF\n2\tREADME\n"},
      {{"-c", "--sort=name"}, "2\tREADME\n2\tbad\xFF\n2\tq\"\nt\n3\tx.py\n"},
      {{"-c", "-0"},
       std::string("3\tx.py\0" "2\tq\"\nt\0" "2\tbad\xFF\0" "2\tREADME\0", 30)},
      {{"-c", "--min=3"}, "3\tx.py\n"},
      {{"-c", "--name", "*.py", "--name", "R*"}, "3\tx.py\n2\tREADME\n"},
      {{"-c", "--name", "[!x]*"}, "2\tq\"\nt\n2\tbad\xFF\n2\tREADME\n"},
      {{"-m", "--min=3"}, "1 names stand more than once, 3 entries\n"},
      {{"--name", "*.py", "--exclude", "/c/*"}, "/a/x.py\n/b/x.py\n\n"},
      {{"--min=9223372036854775807"}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    const Outcome view = View(dir.path(), c.args);
    EXPECT_EQ(view.status, 0) << shown << view.err;
    EXPECT_EQ(view.out, c.out) << shown;
    EXPECT_EQ(view.err, "") << shown;
  }
}

// Decodes each JSON line with Python's json module into one line per
// entry: the group's name, its count, the path's bytes in hex (from
// path_bytes when it stands), the kind.
std::string Decoded(const TempDir& dir, const std::string& json) {
  WriteFile(dir / "view.json", json);
  const std::string script =
      "import base64, json, sys\n"
      "for line in open(sys.argv[1], 'rb'):\n"
      "    g = json.loads(line)\n"
      "    name = base64.b64decode(g['name_bytes']) if 'name_bytes' in g "
      "else g['name'].encode()\n"
      "    for e in g['entries']:\n"
      "        path = base64.b64decode(e['path_bytes']) if 'path_bytes' in e "
      "else e['path'].encode()\n"
      "        print(name.hex(), g['count'], path.hex(), e['kind'])\n";
  WriteFile(dir / "decode.py", script);
  const std::string command = "python3 " + (dir / "decode.py") + " " +
                              (dir / "view.json") + " > " + (dir / "out");
  EXPECT_EQ(std::system(command.c_str()), 0);
  return ReadFile(dir / "out");
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

TEST(ViewFormatsTest, JsonLinesCarryEveryPathsBytesAndKind) {
  TempDir dir;
  WriteList(dir);
  // None of the paths is there: each is gone.
  const Outcome view = View(dir.path(), {"--json"});
  EXPECT_EQ(view.status, 0) << view.err;
  // The invalid name and path keep their bytes beside the replacement.
  EXPECT_NE(view.out.find("{\"name\": \"bad\xEF\xBF\xBD\", \"name_bytes\": "
                          "\"YmFk/w==\", \"count\": 2, \"entries\": "
                          "[{\"path\": \"/a/bad\xEF\xBF\xBD\", \"path_bytes\": "
                          "\"L2EvYmFk/w==\", \"kind\": \"gone\"}"),
            std::string::npos)
      << view.out;
  std::string expected;
  const auto entry = [&](const std::string& name, int count,
                         const std::string& path) {
    expected += Hex(name) + " " + std::to_string(count) + " " + Hex(path) +
                " gone\n";
  };
  // A group's paths in the order the scan sorted them: of the first pair,
  // the second path first.
  for (const char* path : {"/a/x.py", "/b/x.py", "/c/x.py"}) {
    entry("x.py", 3, path);
  }
  for (const char* path : {"/a/q\"\nt", "/b/q\"\nt"}) entry("q\"\nt", 2, path);
  for (const char* path : {"/a/bad\xFF", "/b/bad\xFF"}) {
    entry("bad\xFF", 2, path);
  }
  entry("README", 2, "/a/README");
  entry("README", 2, "D:\\OLD\\README");
  EXPECT_EQ(Decoded(dir, view.out), expected);
}

TEST(ViewFormatsTest, JsonKindsAreWhatEachEntryIsNow) {
  TempDir tree;
  MakeTree(tree, {"a/", "b/", "c/", "d/", "a/X", "b/X/"});
  ASSERT_EQ(::symlink("nowhere", (tree / "c/X").c_str()), 0);
  ASSERT_EQ(::mkfifo((tree / "d/X").c_str(), 0644), 0);
  RunOptions scan;
  scan.args = {"-u", "-q"};
  ASSERT_EQ(RunKelto(tree.path(), scan).status, 0);
  const Outcome view = View(tree.path(), {"--json", "--name", "X"});
  EXPECT_EQ(view.status, 0) << view.err;
  std::string kinds;
  for (std::size_t at = 0;
       (at = view.out.find("\"kind\": \"", at)) != std::string::npos;) {
    at += 9;
    kinds += view.out.substr(at, view.out.find('"', at) - at) + " ";
  }
  // The walk's order decides the paths' order; each kind stands once.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, "    dflo") << view.out;
  EXPECT_EQ(view.out.back(), '\n');
  EXPECT_EQ(view.out.find('\n'), view.out.size() - 1) << "one line a group";
}

TEST(ViewFormatsTest, WhatDoesNotGoTogetherIsRefused) {
  TempDir dir;
  WriteList(dir);
  const std::string kTry = "Try 'kelto --help' for more information.\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-c", "-m"}, "options '--count' and '--summary' exclude each other"},
      {{"-c", "--json"}, "options '--count' and '--json' exclude each other"},
      {{"--json", "-m"}, "options '--json' and '--summary' exclude each other"},
      {{"--json", "-0"}, "options '--json' and '-0' exclude each other"},
      {{"-m", "-0"}, "options '-0' and '--summary' exclude each other"},
      {{"--min=1"}, "invalid argument '1' for '--min'; it takes a whole "
                    "number from 2"},
      {{"--min", "+3"}, "invalid argument '+3' for '--min'; it takes a whole "
                        "number from 2"},
      {{"--min=9223372036854775808"},
       "invalid argument '9223372036854775808' for '--min'; it takes a "
       "whole number from 2"},
      {{"--name", "a/b"}, "--name 'a/b' matches names, which hold no '/'"},
      {{"--n", "x"}, "option '--n' is ambiguous; possibilities: "
                     "'--normalize' '--null' '--name'"},
      {{"--i", "x"}, "option '--i' is ambiguous; possibilities: "
                     "'--ignore-case' '--ignore-extension'"},
  };
  for (const auto& [args, refusal] : cases) {
    const Outcome view = View(dir.path(), args);
    EXPECT_EQ(view.status, 2) << refusal;
    EXPECT_EQ(view.out, "") << refusal;
    EXPECT_EQ(view.err, "kelto: " + refusal + "\n" + kTry);
  }
  // And the view's options without --groups.
  RunOptions scan;
  scan.args = {"-c"};
  const Outcome refused = RunKelto(dir.path(), scan);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "kelto: option '-c' needs --groups\n" + kTry);
}

}  // namespace
}  // namespace kelto::testing
