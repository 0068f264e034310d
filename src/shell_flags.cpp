/*
 * Turns the command line into a ShellFlags in one pass from argv[1]. The value flags and
 * --automation take effect in builds with QUARN_AUTOMATION; --after-update works in both. A
 * repeated value flag keeps its last value.
 */
#include "shell_flags.h"

#include <string_view>

namespace quarn {

bool automation_supported() {
#ifdef QUARN_AUTOMATION
  return true;
#else
  return false;
#endif
}

namespace {

// Sets `value` from `arg` when it is "`name`=…", in builds with automation only.
void read_test_flag(std::string_view arg, std::string_view name, std::optional<std::string>& value) {
  // The length test comes first so that the index is within the text. "--update-ca=" sets an empty
  // string, which is still a set value.
  if (automation_supported() && arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
    value = std::string(arg.substr(name.size() + 1));
}

}  // namespace

ShellFlags parse_shell_flags(int argc, const char* const* argv) {
  ShellFlags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--automation") flags.automation = automation_supported();
    if (arg == "--after-update") flags.after_update = true;
    read_test_flag(arg, "--update-manifest", flags.update_manifest);
    read_test_flag(arg, "--update-ca", flags.update_ca);
    read_test_flag(arg, "--update-pubkey", flags.update_pubkey);
    read_test_flag(arg, "--box-answers", flags.box_answers);
    read_test_flag(arg, "--box-record", flags.box_record);
  }
  return flags;
}

}  // namespace quarn
