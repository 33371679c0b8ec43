// Where no tree is kept from one walk to the next, every walk reads every
// directory.
#include "interpreter/traversal.h"

namespace kelto {

std::unique_ptr<Traversal> StartTraversal(bool) {
  return PlainTraversal(NewDirectoryReader(0));
}

}  // namespace kelto
