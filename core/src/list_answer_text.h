// The property lists' answers written as text straight from the typed records, in the
// very form value_to_text gives the trees of answers.h (keys in byte order, the same
// escapes and number forms), so that a kept list needs no tree of its own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "answers.h"
#include "property_records.h"

namespace quarn {

// The text of property_to_value(property). Cannot fail.
void write_property_text(std::string& out, const StoredProperty& property);
// The text of compact_row_to_value(property). Cannot fail.
void write_compact_row_text(std::string& out, const StoredProperty& property);

// The whole properties_list answer {archiveReasons, media, properties} and the whole
// properties_list_compact answer {archiveReasons, format, media, rows, specKeys}, from
// the rows newest first and the media groups by property id. Cannot fail.
std::string full_list_text(const std::vector<StoredProperty>& rows,
                           const std::map<std::string, std::vector<MediaItem>>& media);
std::string compact_list_text(const std::vector<StoredProperty>& rows,
                              const std::map<std::string, std::vector<MediaItem>>& media);

}  // namespace quarn
