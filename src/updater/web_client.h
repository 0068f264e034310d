// The updater's web client on libcurl: https only, redirects included; certificate
// and host checks always on; connect and low-speed time-outs; an HTTP error status
// fails. Failures are English texts carrying the client's own error text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quarn {

struct WebRequest {
  std::string url;
  // A PEM file of the trusted certificates instead of the system's store (tests only).
  std::string ca_file;
  // The body is refused once it would grow past this many bytes (announced or received).
  std::uint64_t limit = 0;
};

// Takes each received piece with the size the server announced (none when it
// announced none); a reason stops the transfer, which then fails with that reason.
using PieceSink =
    std::function<std::optional<std::string>(std::string_view piece, std::optional<std::uint64_t> total)>;

// True when `url` parses as an address; `scheme` gets its scheme in lower case.
bool parse_web_address(std::string_view url, std::string& scheme);

// Fetches `request.url` into memory. Safe from any thread.
tl::expected<std::string, std::string> fetch_text(const WebRequest& request);

// Fetches `request.url` piece by piece into `sink`; a stop by the sink fails with the
// sink's reason. Safe from any thread.
tl::expected<void, std::string> fetch_pieces(const WebRequest& request, const PieceSink& sink);

}  // namespace quarn
