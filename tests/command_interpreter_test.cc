// The command interpreter's limit on the command text, at its edge: 124
// characters reach the interpreter whole, 125 are failure 5.
#include "interpreter/command_interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace kelto
