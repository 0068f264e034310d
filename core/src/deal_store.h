#pragma once

#include <string_view>

#include "error.h"

namespace quarn {

Status check_date_year(std::string_view text);

}  // namespace quarn
