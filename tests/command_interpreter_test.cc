// The command interpreter's limit on the command text, at its edge: 124
// characters reach the interpreter whole, 125 are failure 5; and the
// listing commands of a run within the longest that the run reckons with.
#include "interpreter/command_interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "interpreter/listing_command.h"
#include "platform/failure.h"
#include "posix_support.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::Exists;
using testing::FailureOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Sets COMSPEC for the lifetime of the object, or unsets it for nullopt, and
// gives back what was there.
class ComspecSetting {
 public:
  explicit ComspecSetting(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("COMSPEC")) saved_ = old;
    if (value) {
      ::setenv("COMSPEC", value->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }
  ~ComspecSetting() {
    if (saved_) {
      ::setenv("COMSPEC", saved_->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }
  ComspecSetting(const ComspecSetting&) = delete;
  ComspecSetting& operator=(const ComspecSetting&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A listing command of exactly `length` characters.
std::string CommandOfLength(std::size_t length) {
  const std::string tail = "* /S /B |SORT > KELTO.TMP";
  return "DIR " + std::string(length - 4 - tail.size(), 'A') + tail;
}

TEST(CommandInterpreterTest,
     ACommandOf124CharactersReachesTheInterpreterWhole) {
  TempDir dir;
  // The interpreter writes the command text it was given beside itself.
  const std::string interpreter = dir / "interpreter";
  WriteFile(interpreter, "#!/bin/sh\nprintf '%s' \"$2\" > \"$0.got\"\n");
  ASSERT_EQ(::chmod(interpreter.c_str(), 0755), 0);
  ComspecSetting comspec(interpreter);

  const std::string longest = CommandOfLength(124);
  ASSERT_EQ(longest.size(), 124u);
  EXPECT_EQ(FailureOf([&] { RunCommand(longest); }), 0);
  EXPECT_EQ(ReadFile(interpreter + ".got"), longest);
  ASSERT_EQ(::unlink((interpreter + ".got").c_str()), 0);

  EXPECT_EQ(FailureOf([] { RunCommand(CommandOfLength(125)); }),
            kIllegalFunctionCall);
  EXPECT_FALSE(Exists(interpreter + ".got")) << "the interpreter was started";
}

TEST(CommandInterpreterTest, TheBuiltInInterpreterHasTheSameLimit) {
  TempDir dir;
  testing::InDirectory in(dir.path());
  ComspecSetting comspec(std::nullopt);
  EXPECT_EQ(FailureOf([] { RunCommand(CommandOfLength(124)); }), 0);
  EXPECT_TRUE(Exists("KELTO.TMP"));
  ASSERT_EQ(::unlink("KELTO.TMP"), 0);
  EXPECT_EQ(FailureOf([] { RunCommand(CommandOfLength(125)); }),
            kIllegalFunctionCall);
  EXPECT_FALSE(Exists("KELTO.TMP"));
}

// A pass's command as the run writes it, into the listing here or into one
// in another directory; and none, of any initial a pass can have, longer
// than the longest the -o refusal measures a directory by.
TEST(ListingCommandTest, EveryPassCommandIsWithinTheLongest) {
  EXPECT_EQ(ListingCommand("A", false, "KELTO.TMP", false),
            "DIR A* /S /B |SORT > KELTO.TMP");
  EXPECT_EQ(ListingCommand("_", true, "/o d/KELTO.TMP", true),
            "DIR _* /S /B |SORT > \"/o d/KELTO.TMP\"");
  const std::string initials[] = {
      "A", "0", "_", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF"};
  const std::pair<std::string, bool> listings[] = {
      {"KELTO.TMP", false}, {"/out dir/KELTO.TMP", true}};
  for (const auto& [listing, elsewhere] : listings) {
    const std::size_t longest = LongestListingCommand(listing, elsewhere);
    for (const std::string& initial : initials) {
      for (bool further : {false, true}) {
        EXPECT_LE(ListingCommand(initial, further, listing, elsewhere).size(),
                  longest)
            << initial << " into " << listing;
      }
    }
  }
  // The longest is reached: a four-byte initial in double quotes.
  EXPECT_EQ(
      LongestListingCommand("KELTO.TMP", false),
      std::string("DIR \"\xF0\x9F\x98\x80*\" /S /B |SORT > KELTO.TMP").size());
}

}  // namespace
}  // namespace kelto
