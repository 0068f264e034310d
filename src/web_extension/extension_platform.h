// The operating-system calls of the web-process extension: mapping a memory file the
// shell handed over, and closing its descriptor. The extension runs in the web
// engine's process and links nothing of the shell, so it has this layer of its own.
#pragma once

#include <cstddef>

namespace quarn::extension_platform {

// A mapping of a memory file; empty (data null) when none.
struct Mapping {
  void* data = nullptr;
  std::size_t size = 0;
};

// Maps the first `bytes` of the memory file `fd`, shared, its pages read in at once;
// read-write when `writable`, else read-only. Refuses (an empty mapping) when the file
// is shorter than `bytes` (a mapping past its end would fault), `bytes` is 0, or the
// map fails. The descriptor stays open.
Mapping map_memory_file(int fd, std::size_t bytes, bool writable);

// Ends `mapping`; nothing for an empty one.
void unmap(Mapping mapping);

// Closes `fd`; nothing for a negative one.
void close_descriptor(int fd);

}  // namespace quarn::extension_platform
