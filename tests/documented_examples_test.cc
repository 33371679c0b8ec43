// The examples that README.md and the manual page show, run: each block of
// commands the documents hold is found in them and checked as this table
// says: a transcript on the demo tree of the documents, its output pinned
// by the document itself; a command on a real tree, by its status; or run
// elsewhere, by the script named. A block that the table does not know
// fails, so that a new example cannot go untested.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "posix_support.h"
#include "run_kelto.h"
#include "test_support.h"

namespace kelto {
namespace {

using namespace kelto::testing;

// A block of a document: its lines, and where it starts.
struct Block {
  std::string where;
  std::vector<std::string> lines;
};

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The README's blocks: lines indented by four blanks or more after an empty
// line, with the empty lines inside them, less their first line's indent.
std::vector<Block> ReadmeBlocks() {
  const std::vector<std::string> lines = LinesOf(KELTO_SOURCE_DIR "/README.md");
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < lines.size();) {
    if (lines[i].rfind("    ", 0) != 0 || (i > 0 && !lines[i - 1].empty())) {
      ++i;
      continue;
    }
    const std::size_t indent = lines[i].find_first_not_of(' ');
    const std::string prefix(indent, ' ');
    Block block{"README.md:" + std::to_string(i + 1), {}};
    while (i < lines.size() && (lines[i].rfind(prefix, 0) == 0 ||
                                (lines[i].empty() && i + 1 < lines.size() &&
                                 lines[i + 1].rfind(prefix, 0) == 0))) {
      block.lines.push_back(lines[i].empty() ? "" : lines[i].substr(indent));
      ++i;
    }
    blocks.push_back(block);
  }
  return blocks;
}

// The text of a line of the manual's examples, as the page shows it.
std::string Unescaped(const std::string& roff) {
  static const std::pair<std::string, std::string> kEscapes[] = {
      {"\\-", "-"}, {"\\(aq", "'"}, {"\\e", "\\"}, {"\\&", ""}};
  std::string text;
  for (std::size_t k = 0; k < roff.size();) {
    bool replaced = false;
    for (const auto& [from, to] : kEscapes) {
      if (roff.compare(k, from.size(), from) == 0) {
        text += to;
        k += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) text += roff[k++];
  }
  return text;
}

// The manual's blocks: the lines between .EX and .EE.
std::vector<Block> ManualBlocks() {
  const std::vector<std::string> lines =
      LinesOf(KELTO_SOURCE_DIR "/doc/kelto.1");
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ".EX") continue;
    Block block{"kelto.1:" + std::to_string(i + 1), {}};
    for (++i; i < lines.size() && lines[i] != ".EE"; ++i) {
      block.lines.push_back(Unescaped(lines[i]));
    }
    blocks.push_back(block);
  }
  return blocks;
}

// Whether a block shows commands: a transcript ("$ " before each command)
// or lines that a user types. Others show output alone.
bool IsTranscript(const Block& block) {
  return !block.lines.empty() && block.lines[0].rfind("$ ", 0) == 0;
}
bool IsCommands(const Block& block) {
  static const char* const kPrograms[] = {
      "kelto ", "scripts/", "mkdir ",          "cmake ",
      "cd ",    "apt-get ", "KELTO_DATA_AREA="};
  if (block.lines.empty()) return false;
  for (const char* program : kPrograms) {
    if (block.lines[0].rfind(program, 0) == 0) return true;
  }
  return false;
}

enum class Check {
  kDemoTree,   // a transcript on the demo tree, its output as shown
  kScanned,    // the same on the demo tree that a scan has run in
  kReadOnly,   // a transcript on a real tree it may not write, as nobody
  kRealTree,   // commands on a real tree: status 0, or 1 naming what
               // was left out
  kElsewhere,  // run by the script that `note` names
  kPathLine,   // the line that puts the built kelto on PATH
};

struct Known {
  Check check;
  std::string note;  // for kElsewhere, the script that runs it
};

// Every block of commands, by its first line.
const std::map<std::string, Known>& KnownBlocks() {
  static const std::map<std::string, Known> kKnown = {
      {"scripts/kelto -u -a DIR", {Check::kElsewhere, ".ci/run"}},
      {"export PATH=\"$PWD/build-release:$PATH\"", {Check::kPathLine, ""}},
      {"scripts/test", {Check::kElsewhere, ".ci/run"}},
      {"apt-get install --no-install-recommends cmake g++ make libgtest-dev "
       "libgmock-dev python3 pkgconf libutf8proc-dev unicode-data bzip2",
       {Check::kElsewhere, ".ci/run"}},
      {"cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release "
       "-DKELTO_TESTS=OFF",
       {Check::kElsewhere, "scripts/package-check"}},
      {"cd build-release && cpack -G DEB",
       {Check::kElsewhere, "scripts/package-check"}},
      {"scripts/test-windows", {Check::kElsewhere, ".ci/run"}},
      {"mkdir -p ~/dups; kelto -u -a -o ~/dups /usr; kelto --groups "
       "--type=f ~/dups",
       {Check::kRealTree, ""}},
      {"$ mkdir -p ~/dups; kelto -u -a -o ~/dups /usr; kelto --groups "
       "--type=f --sort=count ~/dups",
       {Check::kRealTree, ""}},
      {"mkdir -p ~/dups; kelto -u --prune .git --prune node_modules/ -o "
       "~/dups ~; kelto --groups -c --sort=count ~/dups | head",
       {Check::kRealTree, ""}},
      {"mkdir -p ~/dups; kelto -u -a --prune __pycache__ -o ~/dups \"$(python3 "
       "-c 'print(__import__(\"sysconfig\").get_path(\"stdlib\"))')\"; kelto "
       "--groups -c --sort=count ~/dups | head",
       {Check::kRealTree, ""}},
      {"$ kelto -q --prune old /tmp/demo && kelto --groups /tmp/demo",
       {Check::kDemoTree, ""}},
      {"$ kelto /usr/share/doc", {Check::kReadOnly, ""}},
      {"$ kelto --groups /tmp/demo", {Check::kScanned, ""}},
      {"$ kelto --groups -c --sort=count /tmp/demo", {Check::kScanned, ""}},
      {"$ kelto --groups --json --name Main.c /tmp/demo",
       {Check::kScanned, ""}},
      {"$ find /tmp/demo -type f | sort", {Check::kDemoTree, ""}},
      {"$ kelto -q -a -i /tmp/demo && kelto --groups -c /tmp/demo",
       {Check::kDemoTree, ""}},
      {"$ touch /tmp/demo/docs/report.pdf /tmp/demo/src/report.docx",
       {Check::kDemoTree, ""}},
      {"$ touch \"/tmp/demo/docs/Caf$(printf '\\303\\251').txt\" "
       "\"/tmp/demo/src/Cafe$(printf '\\314\\201').txt\"",
       {Check::kDemoTree, ""}},
      {"$ mkdir /tmp/empty && cd /tmp/empty && COMSPEC=/bin/true kelto",
       {Check::kDemoTree, ""}},
  };
  return kKnown;
}

// The README's line that puts the built kelto on PATH, as it is shown.
std::string PathLine() {
  for (const Block& block : ReadmeBlocks()) {
    if (KnownBlocks().count(block.lines[0]) != 0 &&
        KnownBlocks().at(block.lines[0]).check == Check::kPathLine) {
      return block.lines[0];
    }
  }
  ADD_FAILURE() << "README.md shows no line that puts kelto on PATH";
  return "false";
}

std::string Replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `text` in single quotes for sh.
std::string ShellQuoted(const std::string& text) {
  return "'" + Replaced(text, "'", "'\\''") + "'";
}

// The demo tree of the documents: empty files.
void MakeDemo(const std::string& top) {
  std::filesystem::create_directory(top);
  MakeTree(top,
           {"docs/", "src/", "src/old/", "README", "docs/notes.txt",
            "docs/readme", "src/Main.c", "src/notes.txt", "src/old/Main.c"});
}

// A source tree's top as the examples see it, readable by anyone: its
// build-release/ is the directory of the kelto under test.
const std::string& SourceTop() {
  static const TempDir top;
  static const std::string path = [] {
    std::filesystem::permissions(top.path(), std::filesystem::perms(0755));
    std::filesystem::create_directory_symlink(
        std::filesystem::path(KELTO_BINARY).parent_path(),
        top / "build-release");
    return top.path();
  }();
  return path;
}

// `script` behind the README's PATH line, run from the source tree's top,
// and then in `dir`: the documents' commands as a reader who ran the two
// commands and that line runs them.
std::string AfterPathLine(const std::string& dir, const std::string& script) {
  return "cd '" + SourceTop() + "' && " + PathLine() + "\ncd '" + dir +
         "' || exit 1\n" + script;
}

// The PATH that the examples start from: no kelto on it.
constexpr std::string_view kPlainPath = "PATH=/usr/bin:/bin";

// Runs `script` with sh in `dir`, after the README's PATH line; what a
// terminal would show of its output and error together, CR LF as LF.
Outcome Shell(const std::string& dir, const std::string& script,
              const std::vector<std::string>& env = {}) {
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", AfterPathLine(dir, script)};
  options.env = env;
  options.env.emplace_back(kPlainPath);
  options.env.push_back("LC_ALL=C");
  Outcome outcome = RunKelto(dir, options);
  outcome.out = Replaced(outcome.out, "\r\n", "\n");
  return outcome;
}

// A transcript as a script that writes it again: each command after its
// "$ " line, its output and error after it; "$?" is the status of the
// command before.
std::string TranscriptScript(const Block& block) {
  std::string script = "exec 2>&1\nstatus=0\n";
  for (const std::string& line : block.lines) {
    if (line.rfind("$ ", 0) != 0) continue;
    script += "printf '%s\\n' " + ShellQuoted(line) + "\n(exit $status)\n" +
              line.substr(2) + "\nstatus=$?\n";
  }
  return script;
}

// Whether `got` is the transcript `shown`, where a line "..." stands for
// any lines.
bool SameTranscript(const std::vector<std::string>& shown,
                    const std::vector<std::string>& got, std::size_t s = 0,
                    std::size_t g = 0) {
  if (s == shown.size()) return g == got.size();
  if (shown[s] == "...") {
    for (std::size_t k = g; k <= got.size(); ++k) {
      if (SameTranscript(shown, got, s + 1, k)) return true;
    }
    return false;
  }
  return g < got.size() && shown[s] == got[g] &&
         SameTranscript(shown, got, s + 1, g + 1);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The shown transcript less its trailing empty lines, which a document's
// block may hold before its end.
std::vector<std::string> Trimmed(std::vector<std::string> lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The walk's note of a directory that it meets again below itself (a bind
// mount, or on a tree that changes during the walk a directory moved below
// one of its own subdirectories): listed, not entered again.
bool NamesADirectoryMetAgain(const std::string& line) {
  const std::string start = "kelto: DIR: directory ";
  const std::string end = " is one of its own ancestors; not walked again";
  return line.size() > start.size() + end.size() &&
         line.compare(0, start.size(), start) == 0 &&
         line.compare(line.size() - end.size(), end.size(), end) == 0;
}

// What the tool promises of a run on a tree that may change while it runs:
// no failure line, and status 0, or 1 with every line of the standard error
// naming what a listing left out or a directory met again. Each assertion
// shows the run's standard error.
void ExpectCompleted(const Outcome& run, int status, const std::string& where) {
  for (const std::string& line : SplitLines(run.out)) {
    EXPECT_EQ(line.find("ERROR #"), std::string::npos)
        << where << ": the run failed: " << line << "\nstandard error:\n"
        << run.err;
  }
  if (status == 1) {
    for (const std::string& line : SplitLines(run.err)) {
      EXPECT_TRUE(line.find("left out") != std::string::npos ||
                  NamesADirectoryMetAgain(line))
          << where << ": " << line << "\nstandard error:\n"
          << run.err;
    }
  } else {
    EXPECT_EQ(status, 0) << where << ": standard error:\n" << run.err;
  }
}

// Runs a block of commands on a real tree (`tree` in place of /usr), each
// command's status kept, and checks it as ExpectCompleted says.
void RunOnRealTree(const Block& block, const std::string& tree) {
  const std::string& first = block.lines[0];
  TempDir home;
  std::string script = first.rfind("$ ", 0) == 0 ? first.substr(2) : first;
  script = Replaced(script, " /usr;", " " + tree + ";");
  // The commands one by one, each run's status kept.
  script = Replaced(script, "; ", "; echo \"status $?\" >&3; ");
  const std::string log = home / "statuses";
  const Outcome run =
      Shell(home.path(), "exec 3>" + log + "\n" + script + " > /dev/null",
            {"HOME=" + home.path(), "KELTO_DATA_AREA="});
  const std::vector<std::string> statuses = SplitLines(ReadFile(log));
  ASSERT_EQ(statuses.size(), 2u) << block.where << ": standard error:\n"
                                 << run.err;
  EXPECT_EQ(statuses[0], "status 0")  // mkdir
      << block.where << ": standard error:\n"
      << run.err;
  const int scan = std::stoi(statuses[1].substr(7));
  ExpectCompleted(run, scan, block.where);
  // The view says what its run left out, with the run's status.
  EXPECT_EQ(run.status, scan) << block.where << ": standard error:\n"
                              << run.err;
}

void RunExample(const Block& block, const Known& known) {
  const std::string& first = block.lines[0];
  switch (known.check) {
    case Check::kDemoTree:
    case Check::kScanned: {
      TempDir top;
      const std::string demo = top / "demo";
      MakeDemo(demo);
      if (known.check == Check::kScanned) {
        ASSERT_EQ(Shell(demo, "kelto > /dev/null").status, 0);
      }
      Block here = block;
      for (std::string& line : here.lines) {
        line = Replaced(line, "/tmp/demo", demo);
        line = Replaced(line, "\\tmp\\demo", Dos(demo));
        line = Replaced(line, "/tmp/empty", top / "empty");
        line = Replaced(line, "/tmp/out", top / "out");
        line = Replaced(line, "scripts/kelto", "kelto");
      }
      const Outcome run = Shell(top.path(), TranscriptScript(here));
      const std::vector<std::string> shown = Trimmed(here.lines);
      EXPECT_TRUE(SameTranscript(shown, Trimmed(SplitLines(run.out))))
          << block.where << " shows\n"
          << ::testing::PrintToString(shown) << "\nbut gives\n"
          << run.out;
      break;
    }
    case Check::kReadOnly: {
      if (!CanRunUnprivileged()) GTEST_SKIP() << "needs to run as nobody";
      TempDir dir;
      RunOptions options;
      options.program = "/bin/sh";
      options.unprivileged = true;
      options.args = {"-c", AfterPathLine(dir.path(), TranscriptScript(block))};
      options.env = {std::string(kPlainPath)};
      const Outcome run = RunKelto(dir.path(), options);
      EXPECT_EQ(Trimmed(block.lines), Trimmed(SplitLines(run.out)))
          << block.where;
      break;
    }
    case Check::kRealTree:
      RunOnRealTree(block, "/usr");
      break;
    case Check::kPathLine: {
      // Without it no kelto is found; after it, the one built.
      const Outcome after = Shell(SourceTop(), "command -v kelto", {});
      ASSERT_NE(after.out, "") << block.where;
      RunOptions options;
      options.program = "/bin/sh";
      options.args = {"-c", "command -v kelto"};
      options.env = {std::string(kPlainPath)};
      const Outcome bare = RunKelto(SourceTop(), options);
      EXPECT_NE(bare.status, 0) << block.where << ": " << bare.out;
      EXPECT_EQ(
          std::filesystem::canonical(Trimmed(SplitLines(after.out)).back()),
          std::filesystem::canonical(KELTO_BINARY))
          << block.where;
      break;
    }
    case Check::kElsewhere: {
      const std::string script = ReadFile(KELTO_SOURCE_DIR "/" + known.note);
      const std::string program = first.substr(0, first.find(' '));
      EXPECT_NE(script.find(program), std::string::npos)
          << block.where << ": " << known.note << " does not run " << program;
      break;
    }
  }
}

TEST(DocumentedExamplesTest, EveryBlockOfCommandsRunsAsItIsShown) {
  std::vector<Block> blocks = ReadmeBlocks();
  for (const Block& block : ManualBlocks()) blocks.push_back(block);
  int run = 0;
  for (const Block& block : blocks) {
    if (!IsTranscript(block) && !IsCommands(block)) continue;
    const auto known = KnownBlocks().find(block.lines[0]);
    if (known == KnownBlocks().end()) {
      ADD_FAILURE() << block.where
                    << ": an example that no test runs: " << block.lines[0];
      continue;
    }
    SCOPED_TRACE(block.where);
    RunExample(block, known->second);
    ++run;
  }
  // Both documents hold examples; a reader of them that finds none is
  // broken.
  EXPECT_GE(run, 10);
}

// Makes files and directories, removes them, and moves directories below
// their own subdirectories and back, under `dir`, from a process of its own
// until it is destroyed: a tree that changes all through a run. Each of
// `groups` groups is a directory p with q inside it (and `wide` more
// subdirectories beside q, which keep a walk in p longer), turned inside out
// and back: p/q to q, p to q/p, q/p to p, q to p/q.
class Churn {
 public:
  Churn(const std::string& dir, int groups, int wide) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setpgid(0, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(1);
    for (int g = 0; g < groups; ++g) {
      const std::string p = "g" + std::to_string(g) + "p";
      ::mkdir(p.c_str(), 0755);
      ::mkdir((p + "/q").c_str(), 0755);
      for (int w = 0; w < wide; ++w) {
        ::mkdir((p + "/w" + std::to_string(w)).c_str(), 0755);
      }
    }
    for (long i = 0;; ++i) {
      const std::string made = "a" + std::to_string(i % 4);
      std::filesystem::remove_all(made, ignored_);
      std::filesystem::create_directories(made + "/b/c", ignored_);
      ::close(::open((made + "/b/c/Same").c_str(), O_CREAT | O_WRONLY, 0644));
      for (int g = 0; g < groups; ++g) {
        const std::string p = "g" + std::to_string(g) + "p";
        const std::string q = "g" + std::to_string(g) + "q";
        ::rename((p + "/q").c_str(), q.c_str());
        ::rename(p.c_str(), (q + "/p").c_str());
        ::rename((q + "/p").c_str(), p.c_str());
        ::rename(q.c_str(), (p + "/q").c_str());
      }
    }
  }
  ~Churn() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Churn(const Churn&) = delete;
  Churn& operator=(const Churn&) = delete;

 private:
  pid_t pid_ = -1;
  std::error_code ignored_;
};

// The README's real-tree block on a tree that the test makes and changes
// while the block runs: the run keeps what it promises for such a tree.
TEST(DocumentedExamplesTest, TheRealTreeBlockHoldsOnATreeThatChangesMeanwhile) {
  const auto known = std::find_if(
      KnownBlocks().begin(), KnownBlocks().end(),
      [](const auto& row) { return row.second.check == Check::kRealTree; });
  ASSERT_NE(known, KnownBlocks().end());
  TempDir top;
  const std::string tree = top / "tree";
  std::filesystem::create_directories(tree + "/churn");
  for (int d = 0; d < 60; ++d) {
    const std::string dir = tree + "/d" + std::to_string(d);
    std::filesystem::create_directory(dir);
    for (int f = 0; f < 30; ++f) {
      WriteFile(dir + "/" + static_cast<char>('A' + f % 26) + "name" +
                    std::to_string(f % 7),
                "");
    }
  }
  const Block block{"the real-tree block on a changing tree", {known->first}};
  // A name that no listing line can carry: the run ends with status 1, as
  // on a /usr that holds one, so that every line of its standard error is
  // judged.
  WriteFile(tree + "/d0/a\\b", "");
  Churn churn(tree + "/churn", 8, 150);
  for (int round = 0; round < 5; ++round) RunOnRealTree(block, tree);
}

// The pipes that the documents show inline, on the demo tree.
TEST(DocumentedExamplesTest, TheViewsPipesWorkOnTheDemoTree) {
  TempDir top;
  const std::string demo = top / "demo";
  MakeDemo(demo);
  ASSERT_EQ(Shell(demo, "kelto > /dev/null").status, 0);
  struct Case {
    std::string pipe;
    std::string out;
  };
  const Case kCases[] = {
      // Each path once, no empty argument.
      {"kelto --groups -0 DIR | tr -s '\\0' | xargs -0 ls -d",
       "DIR/docs/notes.txt\nDIR/src/Main.c\nDIR/src/notes.txt\n"
       "DIR/src/old/Main.c\n"},
      {"kelto --groups -0 DIR | tr -s '\\0' | xargs -0 ls -l | wc -l", "4\n"},
      {"kelto --groups | head -n 1", "DIR/src/Main.c\n"},
  };
  for (const Case& c : kCases) {
    const Outcome run = Shell(demo, Replaced(c.pipe, "DIR", demo));
    EXPECT_EQ(run.out, Replaced(c.out, "DIR", demo)) << c.pipe;
    EXPECT_EQ(run.err, "") << c.pipe;
    EXPECT_EQ(run.status, 0) << c.pipe;
  }
  // Without tr, xargs passes the group ends as empty arguments.
  EXPECT_NE(Shell(demo, "kelto --groups -0 . | xargs -0 ls -d").status, 0);
}

}  // namespace
}  // namespace kelto
