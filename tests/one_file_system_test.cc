// -x: a scan that enters no directory on another file system than its
// top's, lists the mount point itself, and enters a bind mount of its own
// file system; refused with an interpreter named by COMSPEC.
#include <sys/xattr.h>

#include <set>
#include <string>
#include <vector>

#include "run_kelto.h"

namespace kelto::testing {
namespace {

Outcome Scan(const std::string& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return RunKelto(dir, options);
}

TEST(OneFileSystemTest, AnotherFileSystemIsListedNotEnteredAndABindMountIsEntered) {
  if (!Mounts::Private()) GTEST_SKIP() << "needs root and a mount namespace";
  TempDir tree;
  MakeTree(tree, {"a/", "d/", "d/Apple/", "src/", "bind/", "Apple", "a/Apple",
                  "Beta", "src/Beta"});
  Mounts mounts;
  // A file system of its own at d/Apple, and src/ bound again at bind/.
  ASSERT_TRUE(mounts.Tmpfs(tree / "d/Apple"));
  ASSERT_TRUE(mounts.Bind(tree / "src", tree / "bind"));
  MakeTree(tree / "d/Apple", {"sub/", "Apple", "sub/Apple", "Beta"});
  const std::string t = Dos(tree.path());

  const Outcome stay = Scan(tree.path(), {"-u", "-q", "-x"});
  EXPECT_EQ(stay.status, 0) << stay.err;
  EXPECT_EQ(stay.err, "");
  // The mount point is listed, as an entry named Apple, and nothing in it;
  // the bind mount's Beta is.
  EXPECT_EQ(ListFileLines(tree),
            (std::set<std::string>{t + "\\Apple", t + "\\Beta",
                                   t + "\\a\\Apple", t + "\\bind\\Beta",
                                   t + "\\d\\Apple", t + "\\src\\Beta"}));
  char record[2048];
  const ssize_t got = ::getxattr((tree / "KELTO.LST").c_str(),
                                 "user.kelto.run", record, sizeof record);
  if (got > 0) {
    EXPECT_NE(std::string(record, got).find("\none-file-system=1\n"),
              std::string::npos);
  }

  // Without -x the walk crosses into it.
  const Outcome cross = Scan(tree.path(), {"-u", "-q"});
  EXPECT_EQ(cross.status, 0) << cross.err;
  EXPECT_EQ(ListFileLines(tree).count(t + "\\d\\Apple\\sub\\Apple"), 1u);
}

TEST(OneFileSystemTest, ADirectoryWhoseStatusCannotBeHadIsStillNamedAsLeftOut) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs root to run as nobody";
  TempDir tree;
  MakeTree(tree, {"p/", "p/s/", "p/s/Apple", "Apple"});
  // p may be read but not searched: neither s's status nor s can be had.
  ASSERT_EQ(::chmod((tree / "p").c_str(), 0644), 0);
  ASSERT_EQ(::chown(tree.path().c_str(), kNobody, kNobody), 0);
  RunOptions options;
  options.unprivileged = true;
  options.args = {"-u", "-q"};
  const Outcome plain = RunKelto(tree.path(), options);
  options.args = {"-u", "-q", "-x"};
  const Outcome stay = RunKelto(tree.path(), options);
  ::chmod((tree / "p").c_str(), 0755);
  EXPECT_EQ(plain.status, 1) << plain.err;
  EXPECT_NE(plain.err.find("cannot read directory " + tree.path() +
                           "/p/s: Permission denied; its contents are left out"),
            std::string::npos)
      << plain.err;
  EXPECT_EQ(stay.status, plain.status);
  EXPECT_EQ(stay.err, plain.err);
}

TEST(OneFileSystemTest, AnInterpreterNamedByComspecRefusesIt) {
  ScriptedRun scripted;
  RunOptions options;
  options.args = {"-x"};
  const Outcome run = scripted.Go(options);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kelto: option '-x' does not go with the interpreter that COMSPEC "
            "names, whose DIR walks the tree itself; unset COMSPEC for the "
            "built-in one\n");
  EXPECT_FALSE(Exists(scripted.tree() / "KELTO.LST"));
  EXPECT_FALSE(Exists(scripted.script() / "commands.log"));
}

}  // namespace
}  // namespace kelto::testing
