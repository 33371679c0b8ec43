// The test seam of the POSIX reading of directories (posix/testing.h): a
// test's call between a directory's open and its read, one call at a time,
// since walks may read on several threads.
#include <functional>
#include <mutex>
#include <utility>

#include "interpreter/posix/directory_chain.h"
#include "interpreter/posix/testing.h"

namespace kelto {
namespace {

std::function<int(int)> call;

int Call(int fd) {
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> lock(one_at_a_time);
  return call ? call(fd) : 0;
}

}  // namespace

void SetBetweenOpenAndRead(std::function<int(int fd)> then) {
  call = std::move(then);
  between_open_and_read = call ? Call : nullptr;
}

}  // namespace kelto
