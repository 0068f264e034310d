// The libjpeg error manager of the JPEG decoder and encoder: errors jump back to
// the caller's setjmp instead of ending the process; nothing is printed.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace quarn {

struct JpegErrorTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  // The message code of the error (or of the premature-end warning) that jumped.
  int code = 0;
};

// Points `err` of a libjpeg object at `trap`. Errors and the warning that the data
// ended early (which libjpeg would fill with grey) jump to trap.jump; other
// warnings are ignored.
jpeg_error_mgr* install_jpeg_error_trap(JpegErrorTrap& trap);

}  // namespace quarn
