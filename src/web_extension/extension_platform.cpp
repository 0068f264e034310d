/*
 * Wraps the mapping calls so that failure comes back as an empty Mapping, which unmap accepts.
 */
#include "extension_platform.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::extension_platform {

Mapping map_memory_file(int fd, std::size_t bytes, bool writable) {
  struct stat info {};
  // A negative st_size is refused before the cast, which would turn it into a huge size and pass
  // the length test.
  if (bytes == 0 || ::fstat(fd, &info) != 0 || info.st_size < 0 || static_cast<std::size_t>(info.st_size) < bytes)
    return {};
  void* data = ::mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) return {};
  return {data, bytes};
}

void unmap(Mapping mapping) {
  if (mapping.data != nullptr) ::munmap(mapping.data, mapping.size);
}

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace quarn::extension_platform
