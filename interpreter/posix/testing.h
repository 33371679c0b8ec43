// Entry points for the tests of the POSIX reading of directories only.
#pragma once

#include <functional>

namespace kelto {

// The descriptors that the build's walk takes besides those of the
// directories it is in, for tests that set a descriptor limit: what watches
// the mounts and the tree for the kept tree; else the stream that reads a
// directory.
#ifdef KELTO_KEPT_TREE
inline constexpr bool kKeptTree = true;
inline constexpr int kWalkOwnDescriptors = 2;
#else
inline constexpr bool kKeptTree = false;
inline constexpr int kWalkOwnDescriptors = 1;
#endif

// Calls `call` with the descriptor of each directory the walk has opened,
// before it reads it; an empty function for none. What `call` returns, when
// not 0, is the error the read then fails with instead of reading.
void SetBetweenOpenAndRead(std::function<int(int fd)> call);

}  // namespace kelto
