// The thumbnail worker's entry for finished uploads.
#pragma once

#include <filesystem>
#include <string>

namespace quarn {

// Everything needed to make and find the thumbnails of one media item, owned by value.
struct ThumbnailJob {
  std::filesystem::path thumbnail_root;  // thumbs_dir of the data folder
  std::string id;                        // the media id
  std::string sha256;                    // the row's sha256
  std::string mime;                      // the row's mime
  std::filesystem::path source;          // media_file_path of the id
};

// Takes the job for the background worker; never blocks and never fails.
void queue_thumbnail_job(ThumbnailJob job);

}  // namespace quarn
