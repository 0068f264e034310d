#include "thumbnail_worker.h"

namespace quarn {

// Until the worker lands every job is dropped; thumbnails are then made when first shown.
void queue_thumbnail_job(ThumbnailJob) {}

}  // namespace quarn
