// The Windows host's own layer under test: console bytes, the run's files
// and their refusals, the error table, the walk's paths and names, the
// interpreter that cannot start, the command line's and the view's Windows
// rules, and the lock by the directory's identity.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "front/command_line.h"
#include "front/host_rules.h"
#include "interpreter/builtin_interpreter.h"
#include "interpreter/directory_walk.h"
#include "interpreter/host_interpreter.h"
#include "interpreter/name_rules.h"
#include "interpreter/testing.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/directory_lock.h"
#include "platform/ending.h"
#include "platform/failure.h"
#include "platform/host_files.h"
#include "platform/win32/host_win32.h"
#include "platform/testing.h"
#include "platform/text_files.h"
#include "test_support.h"

namespace kelto {
namespace {

using testing::FailureOf;
using testing::InDirectory;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The current directory as the listing writes it: "C:\...\kelto.N".
std::string CurrentListingPath() {
  int err = 0;
  return CurrentDirectoryPath(&err).value_or("?");
}

void MakeWide(const std::wstring& name) {
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
}

// The console sent to a file for the test, and back to the standard output
// after it.
class WindowsConsole : public ::testing::Test {
 protected:
  void TearDown() override {
    SetConsoleOutput(StandardOutput());
    if (out_.file != kNoFile) CloseHostFile(out_.file);
  }
  void SendTo(const std::string& path) {
    out_ = OpenHostFile(path, OpenMode::kTruncate);
    ASSERT_NE(out_.file, kNoFile);
    SetConsoleOutput(out_.file);
  }

 private:
  Opened out_{kNoFile, 0, FileKind::kOther, 0};
};

TEST_F(WindowsConsole, RedirectedLinesAreExactBytesWithCrLf) {
  TempDir dir;
  SendTo(dir / "console.txt");
  ClearScreen();  // not a console: nothing
  PrintLine("SORTING THE A* FILES");
  PrintText(std::string(70, 'x'));
  PrintText("0123456789AB");  // does not fit: a new line first
  EndLine();
  EXPECT_EQ(ReadFile(dir / "console.txt"), "SORTING THE A* FILES\r\n" +
                                               std::string(70, 'x') +
                                               "\r\n0123456789AB\r\n");
}

TEST(WindowsFiles, AppendsLandAtTheEndAndAnAppendHandleCanBeCut) {
  TempDir dir;
  InDirectory in(dir.path());
  WriteFile("KELTO.LST", "one\r\n");
  Opened a = OpenHostFile("KELTO.LST", OpenMode::kAppend);
  ASSERT_NE(a.file, kNoFile);
  EXPECT_EQ(a.kind, FileKind::kRegular);
  EXPECT_EQ(a.size, 5);
  EXPECT_EQ(WriteAll(a.file, "two\r\nhal").err, 0);
  EXPECT_EQ(CutHostFile(a.file, 10), 0);
  EXPECT_EQ(CloseHostFile(a.file), 0);
  EXPECT_EQ(ReadFile("KELTO.LST"), "one\r\ntwo\r\n");
}

TEST(WindowsFiles, RefusalsOfTheRunsFiles) {
  TempDir dir;
  InDirectory in(dir.path());
  // A directory in place of the list file: access denied, 75.
  ::CreateDirectoryW(L"KELTO.LST", nullptr);
  Opened opened = OpenHostFile("KELTO.LST", OpenMode::kTruncate);
  EXPECT_EQ(opened.file, kNoFile);
  EXPECT_EQ(opened.err, ERROR_ACCESS_DENIED);
  EXPECT_EQ(FailureOf([] { OpenForOutput("KELTO.LST", 1); }), 75);
  // A file that another program holds without sharing: 70.
  HANDLE held = ::CreateFileW(L"HELD", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FailureOf([] { OpenForAppending("HELD", 1); }), 70);
  EXPECT_EQ(FailureOf([] { OpenForReading("HELD", 1); }), 70);
  ::CloseHandle(held);
  // A character device is no listing (75), and the built-in interpreter
  // writes its listing into a regular file only (75).
  EXPECT_EQ(FailureOf([] { OpenForReading("NUL", 1); }), 75);
  EXPECT_EQ(FailureOf([] { RunBuiltinCommand("DIR A* /S /B | SORT > NUL"); }),
            75);
}

TEST(WindowsFiles, AReparsePointIsRefusedAsALink) {
  TempDir dir;
  InDirectory in(dir.path());
  WriteFile("target", "kept\r\n");
  if (!::CreateSymbolicLinkW(L"KELTO.TMP", L"target", 0)) {
    GTEST_SKIP() << "no symbolic link here: " << ::GetLastError();
  }
  // Wine makes the link but reports no reparse point for it, by handle or
  // by name: only a real Windows host can run the rest.
  DWORD attributes = ::GetFileAttributesW(L"KELTO.TMP");
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this host shows the link as no reparse point";
  }
  Opened opened = OpenHostFile("KELTO.TMP", OpenMode::kTruncate);
  EXPECT_EQ(opened.file, kNoFile);
  EXPECT_TRUE(IsLinkError(opened.err));
  EXPECT_EQ(FailureOf([] { OpenForReading("KELTO.TMP", 1); }), 75);
  EXPECT_EQ(ReadFile("target"), "kept\r\n");
}

TEST(WindowsFiles, SameFileByVolumeAndIndex) {
  TempDir dir;
  InDirectory in(dir.path());
  WriteFile("KELTO.LST", "");
  WriteFile("other", "");
  Opened opened = OpenHostFile("KELTO.LST", OpenMode::kRead);
  ASSERT_NE(opened.file, kNoFile);
  EXPECT_TRUE(IsSameFile(opened.file, "KELTO.LST"));
  EXPECT_TRUE(IsSameFile(opened.file, "kelto.lst"));
  EXPECT_FALSE(IsSameFile(opened.file, "other"));
  EXPECT_FALSE(IsSameFile(opened.file, "absent"));
  CloseHostFile(opened.file);
}

TEST(WindowsErrorTable, GetLastErrorCodesMapToFailureNumbers) {
  using enum Operation;
  struct Row {
    Operation operation;
    DWORD err;
    int number;
  };
  const Row rows[] = {
      {kOpenListing, ERROR_FILE_NOT_FOUND, 53},
      {kOpenListing, ERROR_PATH_NOT_FOUND, 76},
      {kOpenListing, ERROR_ACCESS_DENIED, 75},
      {kOpenListing, ERROR_SHARING_VIOLATION, 70},
      {kOpenListing, ERROR_LOCK_VIOLATION, 70},
      {kOpenListing, 681, 75},  // a reparse point not gone through
      {kOpenListing, ERROR_NOT_READY, 71},
      {kOpenListing, ERROR_INVALID_DRIVE, 76},
      {kOpenListing, ERROR_FILENAME_EXCED_RANGE, 76},
      {kOpenListing, ERROR_INVALID_FUNCTION, 53},  // the default
      {kReadListing, ERROR_READ_FAULT, 57},
      {kReadListing, ERROR_CRC, 72},
      {kReadListing, ERROR_INVALID_FUNCTION, 75},
      {kOpenOutput, ERROR_ACCESS_DENIED, 75},
      {kOpenOutput, ERROR_PATH_NOT_FOUND, 76},
      {kOpenOutput, ERROR_SHARING_VIOLATION, 70},
      {kOpenOutput, ERROR_WRITE_PROTECT, 70},
      {kOpenOutput, ERROR_DISK_FULL, 67},
      {kOpenOutput, 681, 75},
      {kOpenOutput, ERROR_INVALID_FUNCTION, 75},
      {kWriteOutput, ERROR_DISK_FULL, 61},
      {kWriteOutput, ERROR_HANDLE_DISK_FULL, 61},
      {kWriteOutput, ERROR_WRITE_PROTECT, 70},
      {kWriteOutput, ERROR_WRITE_FAULT, 25},
      {kWriteOutput, ERROR_INVALID_FUNCTION, 75},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FailureForHostError(row.operation, static_cast<int>(row.err)),
              row.number)
        << "operation " << static_cast<int>(row.operation) << ", error "
        << row.err;
  }
}

TEST(WindowsWalk, PathsAsDirWritesThemAndUncarriableNamesLeftOut) {
  TempDir dir;
  InDirectory in(dir.path());
  ::CreateDirectoryW(L"sub", nullptr);
  ::CreateDirectoryW(L"sub\\deep", nullptr);
  ::CreateDirectoryW(L"Also", nullptr);
  MakeWide(L"Apple");
  MakeWide(L"sub\\apple");
  MakeWide(L"sub\\deep\\APPLE");
  MakeWide(L"sub\\Banana");
  MakeWide(L"A\u00e9");  // in the ANSI code page: 0xE9
  MakeWide(L"A\u0100");  // in no single-byte code page of the West
  const std::string top = CurrentListingPath();
  ASSERT_EQ(top.substr(1, 2), ":\\");
  std::vector<std::string> lines = ListEntries("A*", true);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> want = {top + "\\A\xe9", top + "\\Also",
                                   top + "\\Apple", top + "\\sub\\apple",
                                   top + "\\sub\\deep\\APPLE"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('?'), std::string::npos) << line;
  }
  EXPECT_TRUE(WalkLeftOut());
  // Without /S only the top; nothing matching is "File not found".
  EXPECT_EQ(ListEntries("B*", false),
            std::vector<std::string>{"File not found"});
  EXPECT_EQ(ListEntries("B*", true),
            std::vector<std::string>{top + "\\sub\\Banana"});
}

TEST(WindowsWalk, ADirectoryIsListedBeforeWhatIsBelowIt) {
  TempDir dir;
  InDirectory in(dir.path());
  ::CreateDirectoryW(L"d", nullptr);
  ::CreateDirectoryW(L"d\\e", nullptr);
  MakeWide(L"d\\e\\x");
  const std::string top = CurrentListingPath();
  EXPECT_EQ(ListEntries("*", true),
            (std::vector<std::string>{top + "\\d", top + "\\d\\e",
                                      top + "\\d\\e\\x"}));
}

TEST(WindowsInterpreter, AProgramThatCannotStartIsFailureFiveAndNamed) {
  Failure failure{0, 0, {}, false};
  try {
    RunInterpreter("C:\\nowhere\\cmd.exe", "exit");
  } catch (const Failure& f) {
    failure = f;
  }
  EXPECT_EQ(failure.number, 5);
  EXPECT_NE(failure.detail.find("C:\\nowhere\\cmd.exe"), std::string::npos)
      << failure.detail;
}

TEST(WindowsHost, ARunEndedByAControlEventExitsAsWindowsSays) {
  EXPECT_EQ(static_cast<DWORD>(EndingStatus(SIGINT)), STATUS_CONTROL_C_EXIT);
  EXPECT_EQ(static_cast<DWORD>(EndingStatus(SIGBREAK)), STATUS_CONTROL_C_EXIT);
}

TEST(WindowsCommandLine, SlashOptionsAndTheTrailingQuoteOfAnOperand) {
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
    std::string operand;  // "" for none; not looked at after a refusal
  };
  const Case kCases[] = {
      {{"/x"}, "unrecognized option '/x'", ""},
      {{"C:\\dir", "/S"}, "unrecognized option '/S'", ""},
      {{"/?"}, "", ""},
      {{"C:\\My Dir\""}, "", "C:\\My Dir\\"},
      {{"C:\\dir"}, "", "C:\\dir"},
      {{"--", "/x"}, "", "/x"},
  };
  for (const Case& c : kCases) {
    CommandLine line = ReadCommandLine(c.args);
    EXPECT_EQ(line.refusal, c.refusal) << c.args[0];
    if (c.refusal.empty()) {
      EXPECT_EQ(line.operand.value_or(""), c.operand) << c.args[0];
    }
  }
  EXPECT_TRUE(ReadCommandLine({"/?"}).help);
}

TEST(WindowsHostRules, TheHintQuotesForCmdAndPathsStandAsTheyAre) {
  EXPECT_EQ(CommandWithOperand("kelto -u", std::nullopt), "kelto -u");
  EXPECT_EQ(CommandWithOperand("kelto -u", "C:\\src"), "kelto -u C:\\src");
  for (std::string dir : {"C:\\My Dir", "a&b", "x(1)", "it's", "a=b", "a,b"}) {
    EXPECT_EQ(CommandWithOperand("kelto -u", dir), "kelto -u \"" + dir + "\"");
  }
  std::string shown;
  HostFormOfPath("\\srv\\a\\X", &shown);
  EXPECT_EQ(shown, "\\srv\\a\\X");
  EXPECT_EQ(ViewLineEnd(), "\r\n");
  EXPECT_FALSE(HostPatternRules().backslash_escapes);
  EXPECT_TRUE(HostPatternRules().letters_in_either_case);
}

TEST(WindowsHost, AUncOperandIsRefusedOnlyForAnInterpreter) {
  std::optional<std::string> refused =
      EnterDirectory("\\\\server\\share\\dir", true);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("UNC"), std::string::npos) << *refused;
  EXPECT_TRUE(EnterDirectory("", false).has_value());
}

TEST(WindowsHost, TheLockNamesTheDirectoryByItsIdentityNotItsSpelling) {
  TempDir dir;
  TempDir other;
  // Back where the test began before the directories are removed.
  InDirectory back(std::filesystem::current_path().string());
  const std::string path = dir.path();
  {
    InDirectory in(path);
    ASSERT_EQ(LockCurrentDirectory().state, LockState::kHeld);
  }
  // The same directory by another letter case: the same lock, held.
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  ASSERT_FALSE(EnterDirectory(upper, false).has_value());
  EXPECT_EQ(TestCurrentDirectoryLock().state, LockState::kBusy);
  // Another directory: free, and the test holds nothing.
  ASSERT_FALSE(EnterDirectory(other.path(), false).has_value());
  EXPECT_EQ(TestCurrentDirectoryLock().state, LockState::kHeld);
  EXPECT_EQ(TestCurrentDirectoryLock().state, LockState::kHeld);
}

// The Windows column of the loosened names: -i upper-cases as the host
// compares file names, the extension goes on the bytes, and --normalize has
// nothing to do in a code page that carries no combining mark.
TEST(WindowsHostTest, LoosenedNamesFollowTheHostsOwnRules) {
  if (ListingCodePage() != 1252) {
    GTEST_SKIP() << "the table is of code page 1252, not " << ListingCodePage();
  }
  const Loosening kCase{true, false, false};
  const Loosening kNormal{false, true, false};
  const Loosening kAll{true, true, true};
  struct Case {
    Loosening loosening;
    std::string name, key;
  } const kCases[] = {
      {kCase, "readme", "README"},
      {kCase, "\xC9t\xE9.txt", "\xC9T\xC9.TXT"},   // Ete
      {kCase, "Stra\xDF" "e", "STRA\xDF" "E"},       // no full fold here
      {kNormal, "e\xB4", "e\xB4"},                    // an acute accent alone
      {kAll, "r\xE9sum\xE9.DOCX", "R\xC9SUM\xC9"},
      {Loosening{}, "Same", "Same"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(LoosenedName(c.name, c.loosening), c.key) << c.name;
  }
  EXPECT_EQ(LooseningRule(), "host");
}

}  // namespace
}  // namespace kelto
