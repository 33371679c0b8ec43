// The form of a run's record: what is written is read back, escaped where
// it must be, and anything that is not a record counts as none.
#include "text/run_record.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kelto {
namespace {

// Checks the text form of a run's record by sending records through FormatRunRecord and
// ParseRunRecord and comparing what comes back. Ended builds one filled record that the tests copy
// and alter, Format turns a record into exactly the bytes written, and ExpectSame compares two
// records field by field. The tests go from a full round trip to tops and prune patterns too long
// for their room, and end with bytes that must be refused. A field added to RunRecord is covered
// only once Ended sets it and ExpectSame compares it.
RunRecord Ended() {
  RunRecord record;
  record.outcome = RunOutcome::kSignal;
  // Holds three bytes that need escaping: the equals sign, the backslash and the line feed. These
  // 12 bytes take 21 in the record, since each escaped byte grows from one to four.
  const std::string top = "/tmp/a=b\\c\nd";
  record.top = top;
  record.top_length = top.size();
  record.top_identity = true;
  record.top_device = 65024;
  // The largest unsigned 64-bit value, which a reader going through a signed type could not bring
  // back.
  record.top_inode = 18446744073709551615u;
  record.elsewhere = true;
  record.all_names = false;
  record.unlimited = true;
  record.one_file_system = true;
  record.prune_count = 2;
  record.prune = {"*.pyc", "a=b\\c/"};
  record.version = "1.0.0";
  record.started = 1798743780;
  record.number = 15;
  // 128 plus the signal number 15 above.
  record.status = 143;
  record.pass = "H";
  record.passes = 7;
  record.left_out_directories = 2;
  record.left_out_names = 1;
  record.others_known = true;
  record.other_entries = 802;
  record.other_first = "__init__.py\x7F";
  record.other_cut = true;
  record.stamped = true;
  record.size = 59000000;
  // Far above 2^53, so a trip through a double would lose the last digits.
  record.modified = 1798743780087470450;
  return record;
}

std::string Format(const RunRecord& record, bool padded) {
  std::array<char, kRecordSize> room;
  // The room starts uninitialised; only the first `length` bytes are meaningful, so the string is
  // built from that length and not up to a terminator.
  const std::size_t length = FormatRunRecord(record, room, padded);
  return std::string(room.data(), length);
}

void ExpectSame(const RunRecord& a, const RunRecord& b) {
  EXPECT_EQ(a.outcome, b.outcome);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.top_length, b.top_length);
  EXPECT_EQ(a.top_identity, b.top_identity);
  EXPECT_EQ(a.top_device, b.top_device);
  EXPECT_EQ(a.top_inode, b.top_inode);
  EXPECT_EQ(a.elsewhere, b.elsewhere);
  EXPECT_EQ(a.all_names, b.all_names);
  EXPECT_EQ(a.unlimited, b.unlimited);
  EXPECT_EQ(a.one_file_system, b.one_file_system);
  EXPECT_EQ(a.prune_count, b.prune_count);
  EXPECT_EQ(a.prune, b.prune);
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.started, b.started);
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.pass, b.pass);
  EXPECT_EQ(a.passes, b.passes);
  EXPECT_EQ(a.left_out_known, b.left_out_known);
  EXPECT_EQ(a.left_out_directories, b.left_out_directories);
  EXPECT_EQ(a.left_out_names, b.left_out_names);
  EXPECT_EQ(a.left_out_initials, b.left_out_initials);
  EXPECT_EQ(a.others_known, b.others_known);
  EXPECT_EQ(a.other_entries, b.other_entries);
  EXPECT_EQ(a.other_first, b.other_first);
  EXPECT_EQ(a.other_cut, b.other_cut);
  EXPECT_EQ(a.stamped, b.stamped);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.modified, b.modified);
}

TEST(RunRecordTest, WhatIsWrittenIsReadBackWithTheBytesThatMustBeEscaped) {
  const RunRecord ended = Ended();
  const std::string bytes = Format(ended, false);
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(bytes.rfind("kelto-run 1\noutcome=signal\n", 0), 0u) << bytes;
  // The line feeds at both ends of the needle pin the whole line, so a longer value or another key
  // ending in "top" does not match.
  EXPECT_NE(bytes.find("\ntop=/tmp/a\\x3Db\\x5Cc\\x0Ad\n"), std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find("\nother-first=__init__.py\\x7F\n"), std::string::npos)
      << bytes;
  const std::optional<RunRecord> read = ParseRunRecord(bytes);
  ASSERT_TRUE(read.has_value()) << bytes;
  ExpectSame(*read, ended);

  // The start record: padded to the room of its ending, with none of the
  // ending's fields.
  RunRecord start = ended;
  // Only the outcome changes: the status of 143 and the stamp are still set in `start`. Reading
  // back 0 and false below therefore shows that the writer leaves them out for a run under way.
  start.outcome = RunOutcome::kUnderWay;
  const std::string padded = Format(start, true);
  EXPECT_EQ(padded.size(), kRecordSize);
  const std::optional<RunRecord> begun = ParseRunRecord(padded);
  ASSERT_TRUE(begun.has_value());
  EXPECT_EQ(begun->outcome, RunOutcome::kUnderWay);
  EXPECT_EQ(begun->top, start.top);
  EXPECT_FALSE(begun->stamped);
  EXPECT_EQ(begun->status, 0);
  // A COMSPEC run knows nothing of what was left out.
  RunRecord unknown = ended;
  unknown.left_out_known = false;
  // ExpectSame compares the counts as well as the flag, so both go to zero along with it.
  unknown.left_out_names = 0;
  unknown.left_out_directories = 0;
  const std::optional<RunRecord> not_known =
      ParseRunRecord(Format(unknown, false));
  ASSERT_TRUE(not_known.has_value());
  ExpectSame(*not_known, unknown);
}

TEST(RunRecordTest, ATopTooLongKeepsItsLastBytesWithinTheRoom) {
  // The loop and the ending make a top of 595 bytes, more than the room holds.
  std::string top = "/";
  for (int k = 0; k < 100; ++k) top += "dir" + std::to_string(k) + "/";
  top += "end\\";  // one escaped byte at the very end
  const std::string_view tail = RecordedTail(top);
  EXPECT_LT(tail.size(), top.size());
  // The tail's single backslash costs three bytes more than its own length, so the sum shows the
  // room filled to the last byte.
  EXPECT_EQ(tail.size() + 3, kRecordTopRoom);  // 4 bytes for the backslash
  EXPECT_EQ(top.substr(top.size() - tail.size()), tail);
  RunRecord record = Ended();
  record.top = tail;
  // The length stays that of the full top while `top` holds only the tail; this difference is what
  // lets TopWhole tell a cut top.
  record.top_length = top.size();
  const std::optional<RunRecord> read = ParseRunRecord(Format(record, true));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->top, tail);
  EXPECT_FALSE(read->TopWhole());
  EXPECT_EQ(read->top_length, top.size());
  // A byte that takes four where three are left is not cut in half.
  EXPECT_EQ(RecordedTail("\x01" + std::string(kRecordTopRoom - 2, 'a')),
            std::string(kRecordTopRoom - 2, 'a'));
}

// Patterns beyond the room: the record holds how many were given and the
// first that fit, at the start and at the end, and stays a record.
TEST(RunRecordTest, PrunePatternsBeyondTheRoomAreCountedAndTheFirstKept) {
  RunRecord record = Ended();
  // Every byte kept here takes four once escaped, which leaves the patterns the least room.
  record.top = RecordedTail(std::string(300, '\x01'));  // the widest top
  record.top_length = 300;
  record.prune_count = 100;
  record.prune.clear();
  for (int k = 0; k < 100; ++k) {
    record.prune.push_back("pattern-" + std::to_string(k) + "/*");
  }
  // The ending carries fields that the start lacks, yet both must come out at the same size.
  for (const RunOutcome outcome : {RunOutcome::kUnderWay, RunOutcome::kSignal}) {
    record.outcome = outcome;
    const std::string bytes = Format(record, true);
    EXPECT_EQ(bytes.size(), kRecordSize);
    const std::optional<RunRecord> read = ParseRunRecord(bytes);
    ASSERT_TRUE(read.has_value()) << bytes;
    EXPECT_EQ(read->prune_count, 100u);
    ASSERT_GT(read->prune.size(), 0u);
    // With all 100 read back, nothing would have been dropped and the case would prove nothing.
    EXPECT_LT(read->prune.size(), 100u);
    EXPECT_EQ(read->PruneLeftOut(), 100u - read->prune.size());
    // Comparing by index shows that the kept patterns are an unbroken run from the first: none is
    // skipped to fit a shorter one after it.
    for (std::size_t k = 0; k < read->prune.size(); ++k) {
      EXPECT_EQ(read->prune[k], record.prune[k]);
    }
  }
}

TEST(RunRecordTest, BytesThatAreNoRecordCountAsNone) {
  const std::string good = Format(Ended(), false);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The last entry adds a well-formed line with an unknown key to a good record. Such a key alone
  // is passed over, as the end of this test shows, so there the size is what must cause the
  // refusal.
  const Case cases[] = {
      {"empty", ""},
      {"another head", "kelto-run 2\noutcome=complete\n"},
      {"no last line end", "kelto-run 1\noutcome=complete"},
      {"a line without =", "kelto-run 1\noutcome complete\n"},
      {"an unknown outcome", "kelto-run 1\noutcome=fine\ntop-length=0\n"},
      {"no outcome", "kelto-run 1\ntop=/a\ntop-length=2\n"},
      {"no length of its top", "kelto-run 1\noutcome=complete\ntop=/a\n"},
      {"a broken escape", "kelto-run 1\ntop=/a\\x4\n"},
      {"an escape cut short", "kelto-run 1\ntop=/a\\x\n"},
      {"a bare control byte", "kelto-run 1\ntop=/a\tb\n"},
      {"a count that is no number", "kelto-run 1\nstatus=1x\n"},
      {"a top longer than its length",
       "kelto-run 1\ntop=/abc\ntop-length=2\n"},
      {"longer than the room", good + "x=" + std::string(kRecordSize, 'y') +
                                   "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseRunRecord(c.bytes).has_value()) << c.what;
  }
  // A key of a later form is passed over.
  const std::optional<RunRecord> later =
      ParseRunRecord("kelto-run 1\noutcome=complete\ntop-length=0\n"
                     "sorted-by=name\n");
  // This record has no top line at all, and a top-length of 0 is enough for it to be accepted.
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->outcome, RunOutcome::kComplete);
}

}  // namespace
}  // namespace kelto
