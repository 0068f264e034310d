/*
 * Turns the manifest's text into a release to offer, no release, or a reason. The whole structure
 * is validated before the versions are compared, so a malformed manifest is reported even when it
 * offers nothing newer. A platform that is not listed counts as nothing to offer, not as an error.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "updater/version.h"

namespace quarn {

tl::expected<std::optional<Release>, std::string> read_manifest(std::string_view text, std::string_view running,
                                                                std::string_view platform) {
  using nlohmann::json;
  // With the last argument false the parser throws nothing; a syntax error comes back as a
  // discarded value, tested next.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return tl::unexpected(std::string("the manifest is not JSON"));
  if (!doc.is_object()) return tl::unexpected(std::string("the manifest is not an object"));
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string())
    return tl::unexpected(std::string("the manifest has no version text"));
  const auto offered = parse_semantic_version(version->get<std::string>());
  if (!offered) return tl::unexpected("the manifest's version " + version->dump() + " is not a semantic version");
  Release release{version->get<std::string>(), "", "", ""};
  if (auto notes = doc.find("notes"); notes != doc.end()) {
    if (!notes->is_string()) return tl::unexpected(std::string("the manifest's notes are not text"));
    release.notes = notes->get<std::string>();
  }
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return tl::unexpected(std::string("the manifest has no platforms object"));
  auto entry = platforms->find(std::string(platform));
  if (entry != platforms->end()) {
    auto url = entry->is_object() ? entry->find("url") : entry->end();
    auto signature = entry->is_object() ? entry->find("signature") : entry->end();
    // The order matters: each iterator is compared with the end before it is dereferenced, and a
    // non-object entry stops at the first test.
    if (!entry->is_object() || url == entry->end() || !url->is_string() || signature == entry->end() ||
        !signature->is_string())
      return tl::unexpected("the manifest's " + std::string(platform) + " entry has no url and signature texts");
    release.url = url->get<std::string>();
    release.signature = signature->get<std::string>();
  }
  const auto current = parse_semantic_version(running);
  if (!current) return tl::unexpected("the running version " + std::string(running) + " is not a semantic version");
  // Equal versions offer nothing. Against a running 1.3.0, 1.3.0-rc.1 is dropped and 1.3.1 is
  // offered. A release whose url and signature stayed empty for want of an entry also ends here.
  if (entry == platforms->end() || compare_versions(*offered, *current) <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

}  // namespace quarn
