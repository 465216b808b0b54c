#pragma once

#include "common/Json.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A downloaded station catalogue: read, checked and made into the records
// of the `stations` section. Pure code: the refresh fetches and stores.
namespace zavora {

// A catalogue that cannot replace the current one; what() is for the user.
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CatalogueDocument {
  json::array stations;       // station records in the seed's member order
  std::size_t skipped = 0;    // entries without a name or a web address, blocked names, repeated ids
  bool from_directory = false;  // the directory's export format, converted
};

// Reads a JSON array of stations: either station records as the seed holds
// them (id, name, country, cc, lang, tags, url, quality, verified, favicon)
// or the station objects of a public directory's JSON export (stationuuid,
// name, url, url_resolved, country, countrycode, language, tags, bitrate,
// lastcheckok, favicon), which are converted, with catalogue ids made from
// the country code, a number and the name. Entries that cannot be stations
// are skipped and counted. Throws CatalogueError when the text is not a JSON
// array or holds no usable station.
CatalogueDocument ReadCatalogue(std::string_view text);

// Appends to `fresh` the records of `old` whose id is in `keep_ids` but
// missing from `fresh` (ids compared without regard to case), so that
// favourites and presets naming a station the new catalogue dropped still
// find it. Returns how many were kept.
std::size_t KeepListedStations(json::array &fresh, const json::array &old, const std::vector<std::string> &keep_ids);

}  // namespace zavora
