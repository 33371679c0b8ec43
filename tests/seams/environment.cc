// The seams of kelto_seamed, the program as it ships with test seams that
// end-to-end tests set through its environment (the tool itself reads none
// of these):
//   KELTO_SEAM_THREADS=n       every walk of the kept tree reads on n threads
//   KELTO_SEAM_EVERYWHERE=1    ... and reads ahead from the top, splitting at
//                              two subdirectories
//   KELTO_SEAM_PASS=p          the pass whose walk the next two count in (1
//                              for the A pass, the default)
//   KELTO_SEAM_SIGNAL_AT=k     SIGTERM arrives once the walk of that pass has
//                              listed its k-th visit, before it asks for more
//   KELTO_SEAM_FAIL_AT=k       failure 57 is thrown there instead
//   KELTO_SEAM_CHANGE=p:DIR    at the start of pass p, before its walk learns
//                              what changed, a file "~seam" is made in DIR
//   KELTO_SEAM_FRESH=1         every listing walk reads every directory, as
//                              the first walk of a run does
//   KELTO_SEAM_RECORD_READ=e   every read of a run's record fails with errno e
//   KELTO_SEAM_RECORD_WRITE=e  every write of one fails with errno e
//   KELTO_SEAM_KILL_AT_CUT=1   SIGKILL arrives between the "under way" record
//                              and the cut of KELTO.LST
//   KELTO_SEAM_OPENED=FILE     the path of every directory a walk opens, on
//                              any thread, is added to FILE as a line
//   KELTO_SEAM_LISTINGS=DIR    each pass's KELTO.TMP, as its count found it,
//                              is copied to DIR/<initial>.listing
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "interpreter/posix/directory_chain.h"
#include "interpreter/testing.h"
#include "platform/failure.h"
#include "platform/record_host.h"
#include "scan/run_record.h"
#include "scan/state.h"
#ifdef KELTO_KEPT_TREE
#include "interpreter/linux/kept_tree_testing.h"
#endif

namespace kelto {
namespace {

long Setting(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10)
                                            : otherwise;
}

std::string listings_dir;
std::string opened_file;

class Seams {
 public:
  Seams()
      : pass_(Setting("KELTO_SEAM_PASS", 1)),
        signal_at_(Setting("KELTO_SEAM_SIGNAL_AT", 0)),
        fail_at_(Setting("KELTO_SEAM_FAIL_AT", 0)) {
    if (const char* change = std::getenv("KELTO_SEAM_CHANGE")) {
      const std::string text = change;
      const std::size_t colon = text.find(':');
      if (colon != std::string::npos) {
        change_pass_ = std::strtol(text.substr(0, colon).c_str(), nullptr, 10);
        change_dir_ = text.substr(colon + 1);
      }
    }
#ifdef KELTO_KEPT_TREE
    SetWalkThreads(static_cast<std::size_t>(Setting("KELTO_SEAM_THREADS", 0)));
    SetReadAheadEverywhere(Setting("KELTO_SEAM_EVERYWHERE", 0) != 0);
#endif
    OnWalkSteps([this] { Begun(); }, [this] { Listed(); });
    record_knobs.read_error = static_cast<int>(Setting("KELTO_SEAM_RECORD_READ", 0));
    record_knobs.write_error =
        static_cast<int>(Setting("KELTO_SEAM_RECORD_WRITE", 0));
    if (Setting("KELTO_SEAM_KILL_AT_CUT", 0) != 0) {
      BetweenRecordAndCut = [] { ::raise(SIGKILL); };
    }
    if (const char* file = std::getenv("KELTO_SEAM_OPENED")) {
      opened_file = file;
      between_open_and_read = [](int fd) {
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t got = ::readlink(link.c_str(), path, sizeof path);
        if (got > 0) {
          static std::mutex one_at_a_time;
          std::lock_guard<std::mutex> lock(one_at_a_time);
          std::ofstream(opened_file, std::ios::app)
              << std::string(path, static_cast<std::size_t>(got)) << '\n';
        }
        return 0;
      };
    }
    if (const char* dir = std::getenv("KELTO_SEAM_LISTINGS")) {
      listings_dir = dir;
      BetweenCountAndLoad = [] {
        std::ifstream from(ListingFilePath, std::ios::binary);
        std::ofstream(listings_dir + "/" + PassInitial + ".listing",
                      std::ios::binary)
            << from.rdbuf();
      };
    }
  }

 private:
  void Begun() {
    ++walks_;
    visits_ = 0;
#ifdef KELTO_KEPT_TREE
    if (fresh_) ForgetKeptTree();
#endif
    if (walks_ == change_pass_) {
      const std::string file = change_dir_ + "/~seam";
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }

  void Listed() {
    if (walks_ != pass_) return;
    ++visits_;
    if (visits_ == signal_at_) ::raise(SIGTERM);
    if (visits_ == fail_at_) Fail(kDeviceIoError);
  }

  const long pass_;
  const long signal_at_;
  const long fail_at_;
#ifdef KELTO_KEPT_TREE
  const bool fresh_ = Setting("KELTO_SEAM_FRESH", 0) != 0;
#endif
  long change_pass_ = 0;
  std::string change_dir_;
  long walks_ = 0;
  long visits_ = 0;
};

Seams seams;

}  // namespace
}  // namespace kelto
