// quarn-bench-seed KIND DATA_FOLDER COUNT: leaves a data folder seeded as a benchmark
// seeds its office, for timing the pages in the real window. KIND "finance": COUNT
// deals with 3 receipts each and the print rows; "listings": COUNT properties with 8
// photos each; "clients": COUNT open requests of 3 to 6 criteria and COUNT listed houses
// for sale, as the clients benchmark matches them. The folder is opened as the program opens it; one that already holds
// rows of that kind is refused, so a second run never mixes two seeds.
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

#include "open_data.h"
#include "client_rows.h"
#include "finance_rows.h"
#include "listing_rows.h"
#include "media.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: quarn-bench-seed finance|listings|clients DATA_FOLDER COUNT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string_view kind = argv[1];
  const std::string_view digits = argv[3];
  std::int64_t count = 0;
  if ((kind != "finance" && kind != "listings" && kind != "clients") ||
      std::from_chars(digits.data(), digits.data() + digits.size(), count).ec != std::errc() || count <= 0)
    return usage();
  auto backend = quarn::open_data(argv[2], {}, std::make_shared<quarn::SystemClock>());
  if (!backend) {
    std::fprintf(stderr, "the data folder could not be opened: %s\n", backend.error().message.c_str());
    return 1;
  }
  {
    // A clients seed writes houses as well, so both of its tables must be empty.
    const char* held_rows = kind == "finance" ? "SELECT count(*) FROM deals"
                            : kind == "clients"
                                ? "SELECT (SELECT count(*) FROM clients) + (SELECT count(*) FROM properties)"
                                : "SELECT count(*) FROM properties";
    auto held = backend->conn.prepare(held_rows);
    if (!held || !held->step().value_or(false) || held->column_int64(0).value_or(1) != 0) {
      std::fprintf(stderr, "the data folder already holds %s rows\n", argv[1]);
      return 1;
    }
  }
  try {
    if (kind == "finance") {
      quarn::bench::write_finance_rows(backend->conn, count);
    } else if (kind == "clients") {
      quarn::bench::write_client_rows(backend->conn, count, count, quarn::bench::Requests::kFitting);
    } else {
      quarn::bench::write_listing_rows(backend->conn, backend->media_root / quarn::kMediaFolderName, count);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seeding failed: %s\n", e.what());
    return 1;
  }
  std::printf("%lld %s rows written\n", static_cast<long long>(count), argv[1]);
  return 0;
}
