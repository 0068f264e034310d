#include "jpeg_support.h"

#include <jerror.h>

namespace quarn {

namespace {

// The warning code libjpeg uses when the data stops before the image's end
// (JWRN_JPEG_EOF of its message table).
bool is_premature_end(const j_common_ptr info) { return info->err->msg_code == JWRN_JPEG_EOF; }

[[noreturn]] void jump_back(j_common_ptr info) {
  auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  trap->code = info->err->msg_code;
  std::longjmp(trap->jump, 1);
}

void on_message(j_common_ptr info, int level) {
  if (level < 0 && is_premature_end(info)) jump_back(info);
}

void no_output(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* install_jpeg_error_trap(JpegErrorTrap& trap) {
  jpeg_error_mgr* mgr = jpeg_std_error(&trap.mgr);
  mgr->error_exit = jump_back;
  mgr->emit_message = on_message;
  mgr->output_message = no_output;
  return mgr;
}

}  // namespace quarn
