// Where no tree is kept from one walk to the next, every walk reads every
// directory, and no listing is made ahead: there is no index to make it
// from.
#include "interpreter/listing_ahead.h"
#include "interpreter/traversal.h"

namespace kelto {

std::unique_ptr<Traversal> StartTraversal(bool) {
  return PlainTraversal(NewDirectoryReader(0));
}

void NoMoreWalks() {}

void ListAhead(const std::vector<std::string>&, std::string_view,
               ListingSort) {}

std::optional<ListingAheadOf> NextListingAhead(std::string_view) {
  return std::nullopt;
}

std::optional<ListingMade> TakeListingAhead(std::string_view) {
  return std::nullopt;
}

void DropListingAhead() {}

}  // namespace kelto
