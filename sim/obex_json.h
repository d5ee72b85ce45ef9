#pragma once
// The "obex" section of the state file (docs/phonesim.md).
#include <nlohmann/json.hpp>

#include "sim/obex_store.h"

namespace phonesim {

nlohmann::json ObexToJson(const ObexState& state);
// Throws std::runtime_error naming the offending field.
ObexState ObexFromJson(const nlohmann::json& j);

}  // namespace phonesim
