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

ShellFlags parse_shell_flags(int argc, const char* const* argv) {
  ShellFlags flags;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") flags.automation = automation_supported();
  }
  return flags;
}

}  // namespace quarn
