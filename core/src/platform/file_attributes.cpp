/*
 * Answers from one stat call whether a regular file denies its owner writing.
 */
#include "platform/file_attributes.h"

#include <sys/stat.h>

namespace quarn::platform {

bool has_read_only_attribute(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

}  // namespace quarn::platform
