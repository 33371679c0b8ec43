// The data area: the one area of 57,664 bytes, or of the host's memory on
// request, that holds every text of the system, the slots of the path table
// and the buffers of open files. Only its bookkeeping is kept; the bytes
// themselves live in host memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelto {

inline constexpr long kDataAreaSize = 57664;
inline constexpr long kSlotRoom = 4;
inline constexpr long kFileBufferRoom = 512;
inline constexpr std::size_t kMaxTextLength = 32767;

enum class DataAreaSize {
  kFixed,     // 57,664 bytes, a text of at most 32,767 bytes
  kUnlimited  // no limit but the host's memory
};

// The size that `value` of KELTO_DATA_AREA asks for: kFixed when it is unset
// (null) or empty, kUnlimited for "unlimited" in any letter case, nothing for
// any other value.
std::optional<DataAreaSize> DataAreaSizeFor(const char* value);

// The size that KELTO_DATA_AREA asks for in this process's environment.
std::optional<DataAreaSize> DataAreaSizeFromEnvironment();

// Sets the size in force, kFixed until it is set otherwise. Set it only
// while the data area holds nothing but what either size can hold.
void SetDataAreaSize(DataAreaSize size);

// Whether the unlimited size is in force.
bool DataAreaUnlimited();

// Throws the failure `number` as one the data area's size raised, so that the
// report can say that the unlimited area would have held it.
[[noreturn]] void FailForLackOfRoom(int number);

// Room a text of `length` bytes takes: none when empty, else the length
// rounded up to even plus 2.
constexpr long TextRoom(std::size_t length) {
  return length == 0 ? 0 : static_cast<long>((length + 1) / 2 * 2 + 2);
}

// Bytes of the data area not taken at this moment.
long FreeRoom();

// Takes `bytes` of the data area, or throws `failure` by FailForLackOfRoom
// and takes nothing when they do not fit.
void Charge(long bytes, int failure);

// Gives `bytes` back.
void Release(long bytes);

// Stores `value` into the text `dest`: the new text is charged first
// (failure 14 when it does not fit, and in the fixed area always for more
// than 32,767 bytes),
// then the old one is released. Reuses dest's host memory where it can.
void StoreText(std::string& dest, std::string_view value);

// Releases `text` and leaves it empty.
void ReleaseText(std::string& text);

}  // namespace kelto
