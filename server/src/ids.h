// Record ids in the form the cloud store's clients make them: 20 letters and digits.
#pragma once

#include <string>

namespace haulvane::server {

std::string newRecordId();

}  // namespace haulvane::server
