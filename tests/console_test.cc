// The console's 80-column rule and the failure line, written to a file as a
// redirected standard output.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing.h"
#include "posix_support.h"
#include "scan/state.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Points the console at a file in a temporary directory, so that tests can compare the exact
// bytes, line ends included.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_, 0);
    SetConsoleOutput(fd_);
  }
  void TearDown() override {
    // The console goes back to standard output before the descriptor is closed, so it is never
    // left holding a closed one.
    SetConsoleOutput(STDOUT_FILENO);
    ::close(fd_);
  }
  std::string Output() { return ReadFile(dir_ / "out"); }

  TempDir dir_;
  int fd_ = -1;
};

TEST_F(ConsoleTest, FailureLineHoldsTheNumberBetweenBlanks) {
  const std::string kRest =
      " NOT RECOGNIZED BY THIS SOFTWARE. RETURNING YOU TO DOS!\r\n";
  PrintFailureLine(5);
  PrintFailureLine(53);
  PrintFailureLine(255);
  // Two blanks follow the number, one from each of the joined strings.
  EXPECT_EQ(Output(), "ERROR # 5 " + kRest + "ERROR # 53 " + kRest +
                          "ERROR # 255 " + kRest);
  // Ten characters up to the second blank and 55 of text, without CR and LF, make 65, which fits
  // the 80 columns.
  EXPECT_EQ(("ERROR # 5 " + kRest).size() - 2, 65u);
}

TEST_F(ConsoleTest, APieceThatDoesNotFitStartsANewLine) {
  PrintText(std::string(70, 'a'));
  PrintText(std::string(10, 'b'));  // fits exactly
  PrintText("c");                   // at column 0 again after 80
  PrintText(std::string(79, 'd'));  // 1 + 79 fits
  PrintText("e");
  // 1 + 80 is more than 80, so a line end comes first. The earlier pieces filled their rows
  // exactly and got none.
  PrintText(std::string(80, 'f'));  // does not fit behind "e"
  // The 80 f's have brought the column back to 0, yet EndLine still writes its CR and LF.
  EndLine();
  EXPECT_EQ(Output(), std::string(70, 'a') + std::string(10, 'b') + "c" +
                          std::string(79, 'd') + "e\r\n" +
                          std::string(80, 'f') + "\r\n");
}

TEST_F(ConsoleTest, ClearScreenWritesNothingWhenRedirected) {
  ClearScreen();
  PrintLine("SORTING THE A* FILES");
  EXPECT_EQ(Output(), "SORTING THE A* FILES\r\n");
}

}  // namespace
}  // namespace kelto
