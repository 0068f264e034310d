// quarn-script --data DIR [--developer]: opens DIR as the application opens its data
// folder (its log in DIR/logs), then runs standard input line by line through the
// command entry and prints one line per non-blank input line.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "open_data.h"
#include "logging.h"
#include "script.h"

namespace {

int usage() {
  std::fputs("usage: quarn-script --data DIR [--developer]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  quarn::BackendOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--developer") {
      options.developer = true;
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) return usage();

  // As the application starts: the panic hook first, then the data folder's lock (a
  // folder another process holds is left untouched, its log included), then the log
  // file in the data folder (standard error when it cannot be made), then the data.
  quarn::install_panic_hook();
  const std::filesystem::path folder = std::filesystem::absolute(data_dir);
  auto not_opened = [](const quarn::CoreError& error) {
    std::fprintf(stderr, "quarn-script: the data folder could not be opened: %s %s\n", error.code.c_str(),
                 error.message.c_str());
    return 1;
  };
  auto lock = quarn::lock_data_folder(folder);
  if (!lock) return not_opened(lock.error());
  if (auto log = quarn::install_log_file(folder / quarn::kLogFolderName); !log) {
    std::fprintf(stderr, "[quarn] log file unavailable: %s\n", log.error().kind.c_str());
  }
  auto clock = std::make_shared<quarn::script::ScriptClock>();
  auto backend = quarn::open_data(std::move(*lock), options, clock);
  if (!backend) return not_opened(backend.error());
  quarn::SharedBackend shared(std::move(*backend));

  // Tied to C's stdio, the standard input is read a character at a time through getc
  // and ungetc: a chunk's 1.4 MB line then took longer to read than its bytes to
  // store. Untied, std::getline reads it from the stream's own buffer. The output stays
  // on C's stdout, written and flushed per line.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (auto out = quarn::script::run_line(shared, *clock, line)) {
      std::fwrite(out->data(), 1, out->size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  }
  return 0;
}
