// Bookkeeping of the data area.
#include "platform/data_area.h"

#include <cassert>

#include "platform/failure.h"

namespace kelto {

namespace {
long used_room = 0;
}  // namespace

long FreeRoom() {
  return kDataAreaSize - used_room;
}

void Charge(long bytes, int failure) {
  if (bytes > FreeRoom()) Fail(failure);
  used_room += bytes;
}

void Release(long bytes) {
  assert(bytes <= used_room);
  used_room -= bytes;
}

void StoreText(std::string& dest, std::string_view value) {
  if (value.size() > kMaxTextLength) Fail(kOutOfStringSpace);
  Charge(TextRoom(value.size()), kOutOfStringSpace);
  Release(TextRoom(dest.size()));
  dest.assign(value);
}

void ReleaseText(std::string& text) {
  Release(TextRoom(text.size()));
  text.clear();
}

}  // namespace kelto
