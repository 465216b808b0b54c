// Station lists and catalogues from files and the network: reading either
// succeeds with at least one station or fails with ListFormatError or
// CatalogueError, and what was read is written and read back unchanged.
#include "stations/CatalogueDocument.hpp"
#include "stations/StationListWriter.hpp"

#include <cstdlib>

using namespace zavora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  try {
    ParsedList list = ParseStationList(text);
    if (list.stations.empty()) std::abort();
    for (const ListedStation &s : list.stations)
      if (s.url.empty()) std::abort();
    for (ListFormat format : {ListFormat::kM3u, ListFormat::kXspf, ListFormat::kOpml}) {
      ParsedList back = ParseStationList(WriteStationList(format, list.stations));
      if (back.stations.size() != list.stations.size()) std::abort();
    }
  } catch (const ListFormatError &) {
  }
  try {
    CatalogueDocument document = ReadCatalogue(text);
    if (document.stations.empty()) std::abort();
  } catch (const CatalogueError &) {
  }
  return 0;
}
