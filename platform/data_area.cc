// Bookkeeping of the data area, of its fixed size or of the host's memory.
#include "platform/data_area.h"

#include <cassert>
#include <cstdlib>
#include <limits>

#include "platform/failure.h"
#include "text/ascii.h"

namespace kelto {

namespace {

constexpr const char* kDataAreaVariable = "KELTO_DATA_AREA";
constexpr std::string_view kUnlimitedValue = "unlimited";

long area_size = kDataAreaSize;
long used_room = 0;

}  // namespace

std::optional<DataAreaSize> DataAreaSizeFor(const char* value) {
  if (value == nullptr || *value == '\0') return DataAreaSize::kFixed;
  if (!EqualIgnoringAsciiCase(value, kUnlimitedValue)) return std::nullopt;
  return DataAreaSize::kUnlimited;
}

std::optional<DataAreaSize> DataAreaSizeFromEnvironment() {
  return DataAreaSizeFor(std::getenv(kDataAreaVariable));
}

void SetDataAreaSize(DataAreaSize size) {
  // The unlimited area never runs out: the host's memory fails first, as
  // std::bad_alloc, long before this many bytes are charged.
  area_size = size == DataAreaSize::kUnlimited
                  ? std::numeric_limits<long>::max()
                  : kDataAreaSize;
  assert(used_room <= area_size);
}

bool DataAreaUnlimited() {
  return area_size != kDataAreaSize;
}

void FailForLackOfRoom(int number) {
  Failure failure{.number = number, .detail = {}, .data_area = true};
  throw failure;
}

long FreeRoom() {
  return area_size - used_room;
}

void Charge(long bytes, int failure) {
  if (bytes > FreeRoom()) FailForLackOfRoom(failure);
  used_room += bytes;
}

void Release(long bytes) {
  assert(bytes <= used_room);
  used_room -= bytes;
}

void StoreText(std::string& dest, std::string_view value) {
  if (!DataAreaUnlimited() && value.size() > kMaxTextLength) {
    FailForLackOfRoom(kOutOfStringSpace);
  }
  Charge(TextRoom(value.size()), kOutOfStringSpace);
  Release(TextRoom(dest.size()));
  dest.assign(value);
}

void ReleaseText(std::string& text) {
  Release(TextRoom(text.size()));
  text.clear();
}

}  // namespace kelto
