/*
 * Runs blocking libcurl downloads for the updater and splits addresses to find their scheme. Both
 * fetches share one path: fetch_pieces sets up a new handle for each call, and libcurl hands each
 * body piece to on_piece, which counts it against the limit before the sink sees it. A Transfer on
 * the caller's stack carries the outcome back, so calls share nothing but the one-time libcurl
 * set-up.
 */
#include "updater/web_client.h"

#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "app_config.h"

namespace quarn {
namespace {

constexpr long kConnectSeconds = 30;
// A transfer slower than one byte a second for this long is given up.
constexpr long kLowSpeedSeconds = 60;
constexpr long kMaxRedirects = 5;

// Concurrent first callers wait here until the one global set-up is done, so no handle is made
// before it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const PieceSink* sink = nullptr;
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  bool over_limit = false;
  std::optional<std::string> stop_reason;
};

// Returning 0 for a non-empty piece makes libcurl abort with a write error; the flags in Transfer
// tell why. With a limit of 100, pieces of 60 and 40 bytes pass, and one more byte makes 101 and
// stops before the sink gets it.
std::size_t on_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->received += length;
  if (transfer->received > transfer->limit) {
    transfer->over_limit = true;
    return 0;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::uint64_t> total;
  // libcurl gives -1 when the size is unknown, which must not become a huge unsigned total.
  if (announced >= 0) total = static_cast<std::uint64_t>(announced);
  transfer->stop_reason = (*transfer->sink)(std::string_view(data, length), total);
  if (transfer->stop_reason) return 0;
  return length;
}

}  // namespace

tl::expected<void, std::string> fetch_pieces(const WebRequest& request, const PieceSink& sink) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return tl::unexpected(std::string("the web client cannot start"));
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.curl = curl;
  transfer.sink = &sink;
  transfer.limit = request.limit;
  const std::string agent = fmt::format("{}/{}", kProductName, kVersion);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its time-outs, which would be unsafe with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  // Refuses an announced size early; on_piece still counts, as a server may announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limit));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_piece);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (code == CURLE_OK) return {};
  // Both stops end in the same generic write error, so the recorded causes come before libcurl's
  // text.
  if (transfer.stop_reason) return tl::unexpected(*transfer.stop_reason);
  if (transfer.over_limit || code == CURLE_FILESIZE_EXCEEDED)
    return tl::unexpected(fmt::format("the file is larger than {} bytes", request.limit));
  return tl::unexpected(std::string(error[0] != '\0' ? error : curl_easy_strerror(code)));
}

// On failure `scheme` keeps its old value. True does not mean https: the caller must compare the
// scheme.
bool parse_web_address(std::string_view url, std::string& scheme) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  const std::string text(url);
  bool ok = curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  char* part = nullptr;
  if (ok && curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    scheme = part;
    curl_free(part);
  } else {
    ok = false;
  }
  curl_url_cleanup(parsed);
  return ok;
}

// A failed transfer discards the part already gathered.
tl::expected<std::string, std::string> fetch_text(const WebRequest& request) {
  std::string body;
  const PieceSink sink = [&](std::string_view piece, std::optional<std::uint64_t>) -> std::optional<std::string> {
    body.append(piece);
    return std::nullopt;
  };
  auto done = fetch_pieces(request, sink);
  if (!done) return tl::unexpected(done.error());
  return body;
}

}  // namespace quarn
