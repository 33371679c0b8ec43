// The record that each run keeps with KELTO.LST, end to end: how each
// ending is recorded and what the view then says, the refusal to wipe
// another run's result, and the faults of the record's own writing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "run_kelto.h"

namespace kelto::testing {
namespace {

// Runs the built kelto on temporary trees and checks the record that it keeps as an extended
// attribute on KELTO.LST. The usual path is a scan through Scan or ScanInto, a look at the
// attribute with RecordOn and HasLine, and then View, whose exit status and standard error show
// how kelto reads that record. The scan has to come before the view, since the view works from
// what the scan left on disk. Endings that are hard to reach are forced through KELTO_SEAM_
// settings in the child's environment, or by writing or removing the attribute directly. Tests
// share no state: each makes its own directories.
constexpr const char* kAttribute = "user.kelto.run";

// The record on `path`, or "" when it carries none.
std::string RecordOn(const std::string& path) {
  // Four times the 1,024 bytes that a padded record takes. A value longer than the buffer makes
  // the call fail, and so reads as "". The call does not follow a symbolic link, so a link's path
  // never yields the record of its target.
  char bytes[4096];
  const ssize_t got = ::lgetxattr(path.c_str(), kAttribute, bytes, sizeof bytes);
  // A missing file, a missing attribute and a file system without attributes all end here as "",
  // so a test that expects "" cannot tell them apart.
  return got < 0 ? "" : std::string(bytes, static_cast<std::size_t>(got));
}

// Matches a whole line: the newline put in front lets the first line match like the others, and
// the one behind keeps "status=1" from matching "status=143". A last line without its newline does
// not count.
bool HasLine(const std::string& record, const std::string& line) {
  return ("\n" + record).find("\n" + line + "\n") != std::string::npos;
}

// `args` replaces the default arguments rather than adding to them, so a caller that wants one
// more option has to repeat -u and -q. COMSPEC is left unset, which selects the built-in
// interpreter.
Outcome Scan(const std::string& dir, std::vector<std::string> env = {},
             std::vector<std::string> args = {"-u", "-q"}) {
  RunOptions options;
  options.env = std::move(env);
  options.args = std::move(args);
  return RunKelto(dir, options);
}

// A scan of `top` whose files go into `out`.
Outcome ScanInto(const TempDir& out, const TempDir& top) {
  // With "." the child stays in the test runner's own directory; the scanned tree and the place of
  // the files come from the arguments alone.
  return Scan(".", {}, {"-u", "-q", "-o", out.path(), top.path()});
}

// Shows the list file of `dir` from inside it, which is why the expected messages name the
// directory as '.'. With -m the output is one summary line instead of the groups.
Outcome View(const std::string& dir, std::vector<std::string> env = {}) {
  RunOptions options;
  options.env = std::move(env);
  options.args = {"--groups", "-m"};
  return RunKelto(dir, options);
}

// One way for a scan to end, with what the record and then the view must say of it. The two
// statuses differ on purpose: a scan may exit with 57 or 143 while the view of its result exits
// with 1.
struct EndingCase {
  const char* what;
  std::vector<std::string> env;  // the scan's seams
  std::string extra;             // an entry made in the tree first
  int status;                    // the scan's
  std::string outcome;           // the record's outcome line
  int view_status;
  std::string view_err;          // the view's standard error
};

// Takes each row through scan, record and view in a fresh tree, so that no record of an earlier
// row can satisfy a later check.
TEST(RunRecordEndToEndTest, EachEndingIsRecordedAndTheViewSaysWhatItMeans) {
  const std::string list = "kelto: KELTO.LST in '.' ";
  // SIGTERM is 15 on Linux, so the signal row expects 128 + 15 = 143. RunKelto reports -1 for a
  // process that a signal ended, so 143 also shows that kelto caught the signal and exited by
  // itself.
  const EndingCase cases[] = {
      {"a complete run", {}, "", 0, "outcome=complete", 0, ""},
      {"failure 57 in the A pass",
       {"KELTO_SEAM_FAIL_AT=1"},
       "",
       57,
       "outcome=failure",
       1,
       list + "is partial: its run ended on failure 57 in the A pass "
              "(status 57); run it again: kelto -u\n"},
      {"SIGTERM in the C pass",
       {"KELTO_SEAM_PASS=3", "KELTO_SEAM_SIGNAL_AT=1"},
       "",
       128 + SIGTERM,
       "outcome=signal",
       1,
       list + "is partial: its run was interrupted in the C pass (status " +
           std::to_string(128 + SIGTERM) + "); run it again: kelto -u\n"},
      {"a name left out",
       {},
       "back\\slash",
       1,
       "outcome=complete",
       1,
       list + "is not whole: its run left out 1 name, which its standard "
              "error named\n"},
      {"a narrow run",
       {},
       "sub/_init.py",
       0,
       "outcome=complete",
       0,
       list + "holds only names that begin with a letter or a digit: 2 "
              "entries whose names begin with another character, such as "
              "_init.py, need kelto -u -a\n"},
  };
  for (const EndingCase& c : cases) {
    TempDir tree;
    // The skip inside the macro returns from the test, so it has to stand in the test's body and
    // not in a helper.
    REQUIRE_ATTRIBUTES(tree.path());
    MakeTree(tree, {"sub/", "Apple", "sub/Apple", "Cherry", "sub/Cherry"});
    if (!c.extra.empty()) {
      WriteFile(tree / c.extra, "");
      // An `extra` with a slash gets a second file of that kind at the root, which makes the "2
      // entries" of the narrow run. The name with a backslash has no slash and stays alone, for "1
      // name".
      if (c.extra.find('/') != std::string::npos) WriteFile(tree / "_init.py", "");
    }
    const Outcome scan = Scan(tree.path(), c.env);
    EXPECT_EQ(scan.status, c.status) << c.what << ": " << scan.err;
    const std::string record = RecordOn(tree / "KELTO.LST");
    EXPECT_TRUE(HasLine(record, c.outcome)) << c.what << ":\n" << record;
    EXPECT_TRUE(HasLine(record, "status=" + std::to_string(c.status)))
        << c.what << ":\n" << record;
    struct stat info;
    ASSERT_EQ(::stat((tree / "KELTO.LST").c_str(), &info), 0);
    // The recorded size has to be that of the file as the run left it, for a partial list as well
    // as for a complete one.
    EXPECT_TRUE(HasLine(record, "size=" + std::to_string(info.st_size)))
        << c.what << ":\n" << record;
    const Outcome view = View(tree.path());
    EXPECT_EQ(view.status, c.view_status) << c.what << ": " << view.err;
    EXPECT_EQ(view.err, c.view_err) << c.what;
    // The tree holds the run's two files and nothing beside them.
    EXPECT_FALSE(Exists(tree / "KELTO.LST.run")) << c.what;
  }
}

// SIGKILL cannot be caught, so the killed run has no chance to write an ending. What remains must
// be the start record, already in place while the list file still holds the bytes of the run
// before.
TEST(RunRecordEndToEndTest, ARunKilledBeforeTheCutLeavesTheOldBytesUnderWay) {
  TempDir tree;
  REQUIRE_ATTRIBUTES(tree.path());
  MakeTree(tree, {"sub/", "Apple", "sub/Apple"});
  // Gives the list file contents and a complete record first; without them neither the kept bytes
  // nor the replaced outcome could be seen.
  ASSERT_EQ(Scan(tree.path()).status, 0);
  const std::string before = ReadFile(tree / "KELTO.LST");
  const Outcome killed = Scan(tree.path(), {"KELTO_SEAM_KILL_AT_CUT=1"});
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(ReadFile(tree / "KELTO.LST"), before);
  const std::string record = RecordOn(tree / "KELTO.LST");
  EXPECT_TRUE(HasLine(record, "outcome=under way")) << record;
  EXPECT_EQ(record.size(), 1024u) << "padded to the room of its ending";
  const Outcome view = View(tree.path());
  EXPECT_EQ(view.status, 1);
  EXPECT_EQ(view.err,
            "kelto: KELTO.LST in '.' is partial: its run did not end (it was "
            "killed, or its machine stopped); run it again: kelto -u\n");
  // The next run that ends writes its ending over it.
  ASSERT_EQ(Scan(tree.path()).status, 0);
  EXPECT_TRUE(HasLine(RecordOn(tree / "KELTO.LST"), "outcome=complete"));
}

// Writes `record` as the record of `path`.
void Forge(const std::string& path, const std::string& record) {
  // The assertion returns from Forge only, so the calling test goes on after a failure here. Flags
  // of 0 create the attribute or replace it whole.
  ASSERT_EQ(::setxattr(path.c_str(), kAttribute, record.data(), record.size(),
                       0),
            0);
}

// A record that parses decides the view's status and message; one that does not is passed over in
// silence, with status 0. The groups come from the list file, so the output is the same in every
// case.
TEST(RunRecordEndToEndTest, AForgedRecordIsShownEscapedAndOneThatDoesNotParseIsNone) {
  TempDir tree;
  REQUIRE_ATTRIBUTES(tree.path());
  const std::string list = tree / "KELTO.LST";
  // Two entries of one name, X, in different directories: the "1 names" and "2 entries" of the
  // summary below.
  WriteFile(list, CrLf({"\\a\\X", "\\b\\X"}));
  const std::string head =
      "kelto-run 1\noutcome=signal\ntop=/t\ntop-length=2\nnumber=15\n"
      "status=143\npasses=36\n";
  struct Case {
    const char* what;
    std::string record;
    int status;
    std::string err;
  };
  // The doubled backslash in the second case puts the four characters \x1B into the record as
  // text, which is valid and is shown as it stands. The last case holds the raw byte 0x1B, and
  // that makes the whole record count as none.
  const Case cases[] = {
      {"between two passes", head + "after=0\n", 1,
       "kelto: KELTO.LST in '.' is partial: its run was interrupted after the "
       "0 pass (status 143); run it again: kelto\n"},
      {"a pass of control bytes", head + "pass=\\x1B[2J\n", 1,
       "kelto: KELTO.LST in '.' is partial: its run was interrupted in the "
       "\\x1B[2J pass (status 143); run it again: kelto\n"},
      {"no outcome", "kelto-run 1\ntop=/t\ntop-length=2\n", 0, ""},
      {"longer than 1,024 bytes",
       head + "pad=" + std::string(1024, '.') + "\n", 0, ""},
      {"a bare control byte", head + "pass=\x1B\n", 0, ""},
  };
  for (const Case& c : cases) {
    // Every case reuses the same list file; the attribute is replaced whole, so nothing of the
    // case before is left in it.
    Forge(list, c.record);
    const Outcome view = View(tree.path());
    EXPECT_EQ(view.status, c.status) << c.what;
    EXPECT_EQ(view.err, c.err) << c.what;
    EXPECT_EQ(view.out, "1 names stand more than once, 2 entries\n") << c.what;
  }
}

// Mode 0200 lets the owner write the file but not read it, so the record has to be kept without
// read permission on KELTO.LST.
TEST(RunRecordEndToEndTest, AListFileOnlyItsOwnerMayWriteGetsItsRecordAllTheSame) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs root to run as nobody";
  TempDir tree;
  REQUIRE_ATTRIBUTES(tree.path());
  MakeTree(tree, {"sub/", "Apple", "sub/Apple"});
  WriteFile(tree / "KELTO.LST", "");
  ASSERT_EQ(::chmod((tree / "KELTO.LST").c_str(), 0200), 0);
  ASSERT_EQ(::chown((tree / "KELTO.LST").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(tree.path().c_str(), kNobody, kNobody), 0);
  RunOptions options;
  // Root would pass over the mode bits, so under root RunKelto starts kelto through setpriv as
  // nobody.
  options.unprivileged = true;
  options.args = {"-u", "-q"};
  const Outcome scan = RunKelto(tree.path(), options);
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.err, "");
  EXPECT_TRUE(HasLine(RecordOn(tree / "KELTO.LST"), "outcome=complete"))
      << RecordOn(tree / "KELTO.LST");
}

// The test holds the directory's lock for the whole run, so kelto never gets to the point of
// owning the result. The earlier record must then stay byte for byte.
TEST(RunRecordEndToEndTest, ASignalWhileTheLockIsAwaitedTouchesNoRecord) {
  TempDir tree;
  REQUIRE_ATTRIBUTES(tree.path());
  MakeTree(tree, {"sub/", "Apple", "sub/Apple"});
  ASSERT_EQ(Scan(tree.path()).status, 0);
  const std::string record = RecordOn(tree / "KELTO.LST");
  // The lock belongs to this open of the directory. The forked child closes its inherited copy
  // before kelto starts, which does not release the lock while this descriptor is open.
  const int held = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  RunOptions options;
  options.args = {"-u", "-q"};
  // Called after the fork and before the output is read. The 200 milliseconds let kelto start and
  // reach the lock, and still fall within its second of waiting.
  options.while_running = [](pid_t kelto) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(kelto, SIGTERM);
  };
  const Outcome run = RunKelto(tree.path(), options);
  ::close(held);
  // The second of waiting ends first, in the refusal it is.
  EXPECT_EQ(run.status, 70) << run.err;
  EXPECT_EQ(run.err,
            "kelto: another run of kelto is using this directory; try again "
            "when it has ended\n");
  EXPECT_EQ(RecordOn(tree / "KELTO.LST"), record);
}

// Failing to keep the record is reported but does not fail the scan: the status stays 0 and one
// note goes to the standard error. The seam takes the error number that the write is to fail with.
TEST(RunRecordEndToEndTest, ARecordThatCannotBeWrittenIsNamedAndLeavesNone) {
  struct Case {
    const char* what;
    int err;
    std::string text;
  };
  const Case cases[] = {
      {"EACCES", EACCES, "Permission denied"},
      {"E2BIG", E2BIG, "Argument list too long"},
  };
  for (const Case& c : cases) {
    TempDir tree;
    REQUIRE_ATTRIBUTES(tree.path());
    MakeTree(tree, {"sub/", "Apple", "sub/Apple"});
    // Leaves a complete record on the file, so that the empty one expected after the second scan
    // proves that the old record was taken away.
    ASSERT_EQ(Scan(tree.path()).status, 0);
    const Outcome scan = Scan(
        tree.path(), {"KELTO_SEAM_RECORD_WRITE=" + std::to_string(c.err)});
    EXPECT_EQ(scan.status, 0) << c.what;
    EXPECT_EQ(scan.out, "") << c.what;
    EXPECT_EQ(scan.err,
              "kelto: cannot keep the record of this run on KELTO.LST (" +
                  c.text + "); kelto --groups will not know how it ended\n")
        << c.what;
    // Neither the earlier run's record nor a false "under way".
    EXPECT_EQ(RecordOn(tree / "KELTO.LST"), "") << c.what;
    const Outcome view = View(tree.path());
    EXPECT_EQ(view.status, 0) << c.what;
    EXPECT_EQ(view.err, "") << c.what;
  }
  // A run that loosens names says to give its options to the view.
  {
    TempDir tree;
    MakeTree(tree, {"sub/", "Apple", "sub/apple"});
    // 13 is EACCES on Linux, hence "Permission denied". The options that the record would have
    // carried to the view are lost with it, so the note has to name them.
    const Outcome scan = Scan(tree.path(), {"KELTO_SEAM_RECORD_WRITE=13"},
                              {"-u", "-q", "-i", "--ignore-extension"});
    EXPECT_EQ(scan.err,
              "kelto: cannot keep the record of this run on KELTO.LST "
              "(Permission denied); kelto --groups will not know how it "
              "ended; give it -i --ignore-extension too\n");
  }
  // A record that cannot be read is no record: nothing is said of it.
  TempDir tree;
  MakeTree(tree, {"sub/", "Apple", "sub/Apple", "back\\slash"});
  // The name with a backslash is left out, so the scan exits with 1 and a readable record would
  // make the view exit with 1 too. Status 0 and no message below show that the record was not
  // used.
  ASSERT_EQ(Scan(tree.path()).status, 1);
  const Outcome view = View(tree.path(), {"KELTO_SEAM_RECORD_READ=5"});
  EXPECT_EQ(view.status, 0);
  EXPECT_EQ(view.err, "");
}

// A list file whose keys another Unicode version made is grouped by this
// build's, and the view says so; the record's options stand.
TEST(RunRecordEndToEndTest, KeysOfAnotherUnicodeVersionAreSaidAndRegrouped) {
  TempDir tree;
  REQUIRE_ATTRIBUTES(tree.path());
  MakeTree(tree, {"sub/", "Apple", "sub/apple"});
  ASSERT_EQ(Scan(tree.path(), {}, {"-u", "-q", "-i"}).status, 0);
  std::string record = RecordOn(tree / "KELTO.LST");
  // The search string is 9 characters long with its newline, so the value starts at `at` + 9. With
  // `at` 100 and `end` 115, it is the 6 characters from 109 to 114.
  const std::size_t at = record.find("\nunicode=");
  ASSERT_NE(at, std::string::npos) << record;
  // Starts one behind `at`, because `at` is itself a newline and would be found again.
  const std::size_t end = record.find('\n', at + 1);
  const std::string version = record.substr(at + 9, end - at - 9);
  record.replace(at + 9, end - at - 9, "9.0.0");
  Forge(tree / "KELTO.LST", record);
  const Outcome view = View(tree.path());
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(view.err, "kelto: KELTO.LST was made with the keys of Unicode "
                      "9.0.0; this view groups by its own (" +
                          version + ")\n");
  // Apple and apple count as one name although the view was not given -i: that option came from
  // the record.
  EXPECT_EQ(view.out, "1 names stand more than once, 2 entries\n");
}

// Accepts two results for each size, a complete record with no message or no record with the note,
// and refuses a mixture of them.
TEST(RunRecordEndToEndTest, ARecordThatDoesNotFitBesideAnotherIsNeverUnderWay) {
  // ext4 keeps a file's small attributes in one block: beside another of
  // some 3,000 to 4,000 bytes, the padded start record, or the ending one
  // too, finds no room. Whichever is refused, no "under way" is left, and a
  // run that keeps no record says so.
  int refused = 0;
  // 21 sizes, from 3,000 to 4,000 in steps of 50, since the size at which room runs out depends on
  // the file system.
  for (std::size_t size = 3000; size <= 4000; size += 50) {
    TempDir tree;
    REQUIRE_ATTRIBUTES(tree.path());
    MakeTree(tree, {"sub/", "Apple", "sub/Apple"});
    // The file has to exist before the scan, to carry the other attribute that competes for room.
    WriteFile(tree / "KELTO.LST", "");
    const std::string other(size, 'x');
    if (::setxattr((tree / "KELTO.LST").c_str(), "user.other", other.data(),
                   other.size(), 0) != 0) {
      break;
    }
    const Outcome scan = Scan(tree.path());
    EXPECT_EQ(scan.status, 0) << size;
    const std::string record = RecordOn(tree / "KELTO.LST");
    if (record.empty()) {
      ++refused;
      EXPECT_EQ(scan.err,
                "kelto: cannot keep the record of this run on KELTO.LST (No "
                "space left on device); kelto --groups will not know how it "
                "ended\n")
          << size;
    } else {
      EXPECT_TRUE(HasLine(record, "outcome=complete")) << size << record;
      EXPECT_EQ(scan.err, "") << size;
    }
  }
  // Without one refusal the case that this test is for did not occur, so it reports a skip instead
  // of a pass.
  if (refused == 0) GTEST_SKIP() << "this file system found room for each";
}

// Whose result a list file holds is read from its record. A scan that would overwrite the result
// of another top stops with status 2 and leaves the bytes alone, unless -o names the place.
TEST(RunRecordEndToEndTest, AScanDoesNotWipeTheResultOfAnotherTopsScan) {
  TempDir top;
  REQUIRE_ATTRIBUTES(top.path());
  TempDir out;
  MakeTree(top, {"sub/", "Apple", "sub/Apple"});
  ASSERT_EQ(ScanInto(out, top).status, 0);
  const std::string result = ReadFile(out / "KELTO.LST");
  // A scan of OUT itself, typed for the view of it, is refused.
  const Outcome refused = Scan(top.path(), {}, {"-u", "-q", out.path()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "kelto: '" + out.path() +
                             "' holds the result of a scan of '" + top.path() +
                             "'; show it with kelto --groups " + out.path() +
                             ", or remove " + out.path() +
                             "/KELTO.LST to scan " + out.path() + " itself\n");
  EXPECT_EQ(ReadFile(out / "KELTO.LST"), result);
  // With -o the result is replaced, as asked; the view shows it whole.
  EXPECT_EQ(ScanInto(out, top).status, 0);
  EXPECT_EQ(View(out.path()).status, 0);
  // A tree scanned in place, then copied with its attributes, scans again.
  ASSERT_EQ(Scan(top.path()).status, 0);
  TempDir copies;
  const std::string copy = copies / "copy";
  ASSERT_EQ(std::system(("cp -a " + top.path() + " " + copy).c_str()), 0);
  // Shows that cp carried the attribute over. Without it the scan of the copy would succeed for
  // lack of a record and prove nothing.
  EXPECT_NE(RecordOn(copy + "/KELTO.LST"), "");
  EXPECT_EQ(Scan(copy).status, 0);
  // A symbolic link in KELTO.LST's place carries no record: 75, as ever.
  TempDir linked;
  MakeTree(linked, {"Apple"});
  ASSERT_EQ(::symlink((out / "KELTO.LST").c_str(),
                      (linked / "KELTO.LST").c_str()),
            0);
  // Read from the real file before the scan through the link, to show afterwards that the refused
  // run did not reach the target's record.
  const std::string out_record = RecordOn(out / "KELTO.LST");
  EXPECT_EQ(Scan(linked.path()).status, 75);
  EXPECT_EQ(RecordOn(out / "KELTO.LST"), out_record);
}

// Runs the same view twice, and the record is removed in between, so the difference in output
// comes from the record alone.
TEST(RunRecordEndToEndTest, TheViewsExcludeReachesBelowTheRecordedTop) {
  TempDir top;
  REQUIRE_ATTRIBUTES(top.path());
  TempDir out;
  MakeTree(top, {"sub/", "Apple", "sub/Apple"});
  ASSERT_EQ(ScanInto(out, top).status, 0);
  // The temporary directories lie below /tmp: below the recorded top, no
  // name is "tmp".
  RunOptions view;
  view.args = {"--groups", "--exclude", "tmp", out.path()};
  const Outcome below = RunKelto(".", view);
  EXPECT_EQ(below.status, 0) << below.err;
  EXPECT_EQ(below.out,
            top.path() + "/Apple\n" + top.path() + "/sub/Apple\n\n");
  // Without its record the paths do not lie below OUT: the pattern meets
  // the whole path, as it always did.
  ASSERT_EQ(::removexattr((out / "KELTO.LST").c_str(), kAttribute), 0);
  const Outcome whole = RunKelto(".", view);
  EXPECT_EQ(whole.status, 0) << whole.err;
  // Both entries were excluded by the "tmp" in their paths; an empty result still exits with 0.
  EXPECT_EQ(whole.out, "");
}

// The tree holds no name that -a would add, so the note follows from the options of the replaced
// run and not from a difference in the entries.
TEST(RunRecordEndToEndTest, ARunWithoutAllNamesSaysItReplacedOneWithThem) {
  TempDir tree;
  REQUIRE_ATTRIBUTES(tree.path());
  MakeTree(tree, {"sub/", "Apple", "sub/Apple"});
  ASSERT_EQ(Scan(tree.path(), {}, {"-u", "-a", "-q"}).status, 0);
  const Outcome narrow = Scan(tree.path());
  EXPECT_EQ(narrow.status, 0);
  EXPECT_EQ(narrow.err,
            "kelto: this run replaced the result of kelto -a; kelto -u -a -q "
            "looks at every name\n");
  // Again without -a: the result it replaces is no longer one of -a.
  EXPECT_EQ(Scan(tree.path()).err, "");
}

// Removing KELTO.LST removes its attribute too, so the new file starts without a record. One left
// "under way" after the kill shows that kelto put the start record on the new file as well.
TEST(RunRecordEndToEndTest, AListFileMadeAnewMidRunIsUnderWayTooAndEndsRecorded) {
  for (const bool killed : {true, false}) {
    ScriptedRun scripted;
    REQUIRE_ATTRIBUTES(scripted.tree().path());
    const std::string t = Dos(scripted.tree().path());
    // The A pass's interpreter removes KELTO.LST; its report makes it anew.
    scripted.Listing('A', CrLf({t + "\\Apple", t + "\\sub\\Apple"}))
        .Action('A', "rm KELTO.LST\n");
    // The B pass's kills kelto, its interpreter's parent.
    if (killed) {
      // $PPID is the interpreter that runs this action, and the fourth field of its stat file is
      // its own parent's process id, which is kelto's.
      scripted.Action('B', "kill -KILL $(awk '{print $4}' /proc/$PPID/stat)\n");
    }
    RunOptions options;
    options.args = {"-u", "-q"};
    const Outcome run = scripted.Go(options);
    EXPECT_EQ(run.signal, killed ? SIGKILL : 0) << run.err;
    const std::string record = RecordOn(scripted.tree() / "KELTO.LST");
    EXPECT_TRUE(HasLine(record, killed ? "outcome=under way" : "outcome=complete"))
        << killed << ":\n" << record;
  }
}

// ramfs keeps no user attributes. Unlike a record that a write error refused, this case gets no
// note, and the view treats the list as whole.
TEST(RunRecordEndToEndTest, AFileSystemWithoutAttributesKeepsNoRecordAndSaysNothing) {
  TempDir mount_point;
  if (::mount("none", mount_point.path().c_str(), "ramfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "no ramfs can be mounted here (needs root)";
  }
  const std::string tree = mount_point / "tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
  MakeTree(tree, {"sub/", "Apple", "sub/Apple"});
  const Outcome scan = Scan(tree);
  const Outcome view = View(tree);
  // The names are collected while the file system is mounted and compared after it is unmounted,
  // so a failed expectation does not leave the mount behind.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(tree)) {
    entries.push_back(entry.path().filename());
  }
  // The iterator gives entries in no fixed order. Sorted by bytes, capitals come before small
  // letters, so "sub" is last.
  std::sort(entries.begin(), entries.end());
  ::umount(mount_point.path().c_str());
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(scan.err, "");
  EXPECT_EQ(view.status, 0);
  EXPECT_EQ(view.err, "");
  // The exact list also rules out a side file that would stand in for the missing attribute.
  EXPECT_EQ(entries, (std::vector<std::string>{"Apple", "KELTO.LST",
                                                "KELTO.TMP", "sub"}));
}

// An outside interpreter hands kelto a finished listing, so the record must say "not known" rather
// than claim that nothing was left out. The view takes that as no reason for a message or a
// failing status.
TEST(RunRecordEndToEndTest, AnInterpreterNamedByComspecLeavesWhatWasLeftOutUnknown) {
  ScriptedRun scripted;
  REQUIRE_ATTRIBUTES(scripted.tree().path());
  const std::string t = Dos(scripted.tree().path());
  scripted.Listing('A', CrLf({t + "\\Apple", t + "\\sub\\Apple"}));
  RunOptions options;
  options.args = {"-u", "-q"};
  const Outcome run = scripted.Go(options);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string record = RecordOn(scripted.tree() / "KELTO.LST");
  EXPECT_TRUE(HasLine(record, "left-out=not known")) << record;
  EXPECT_FALSE(HasLine(record, "other-entries=0")) << record;
  const Outcome view = View(scripted.tree().path());
  EXPECT_EQ(view.status, 0);
  EXPECT_EQ(view.err, "");
}

}  // namespace
}  // namespace kelto::testing
