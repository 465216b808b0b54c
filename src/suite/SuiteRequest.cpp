#include "suite/SuiteRequest.hpp"

#include "common/Url.hpp"

namespace zavora {

std::string SuiteRequest::Query(std::string_view name) const { return QueryParamRaw(query_, name); }

const json::object &SuiteRequest::Body() {
  if (!body_) body_ = ParseObjectOrEmpty(raw_body_);
  return *body_;
}

}  // namespace zavora
