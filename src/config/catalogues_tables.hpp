#pragma once
// The static tables that tools/gen-permissions writes into the build tree (generated/
// permissions.cpp). Only catalogues.cpp and admission.cpp read them; everyone else goes through
// catalogues.hpp and admission.hpp.

#include <span>
#include <string_view>

#include "config/admission.hpp"
#include "config/catalogues.hpp"

namespace kavex::config::generated {

std::span<const CatalogueEntry> catalogue_map();
const GrantSet& application_grant_set();
std::span<const std::string_view> application_references();

}  // namespace kavex::config::generated
