// The files the office chose in the page's file chooser. The web engine reads a picked
// file for the page at about 200–250 MB/s, a fraction of what the core stores, so an
// upload of a chosen file has the shell read its chunks from the file itself: the page
// names the file as its File object shows it (name, size, time of its last change) and
// gets a number, then asks for its chunks by that number. Only files chosen since the
// page now shown was loaded are known, and a file that changed since it was chosen is
// no longer read (as the engine would refuse it too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell_platform.h"

namespace quarn {

// The most bytes one quarn_picked_chunks reads, handed to the core a media_chunk of
// kPickedSliceBytes at a time as the pages' own slices: a call's round trip through the
// page costs more than a MiB's own way.
inline constexpr std::size_t kMostPickedChunkBytes = std::size_t{16} << 20;
inline constexpr std::size_t kPickedSliceBytes = std::size_t{1} << 20;

// The most files remembered; the oldest go first.
inline constexpr std::size_t kMostPickedFiles = 4096;

// The page's text for a chosen file that can no longer be read.
inline constexpr std::string_view kPickedFileGoneMessage = "أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ.";

struct PickedFile {
  std::string path;
  shell_platform::FileFacts facts;  // as they were when it was chosen
};

class PickedFiles {
 public:
  // Remembers `paths` as chosen now, with their facts as they are now; a path that
  // cannot be read is left out. A path chosen again keeps its number.
  void remember(const std::vector<std::string>& paths);
  // Forgets every file (a new page is shown).
  void forget();
  // The number of the one remembered file whose name (the path's last part), size and
  // change time (`last_modified_ms`, within the same second) are these; 0 when none
  // or several are.
  std::uint64_t find(std::string_view name, std::uint64_t size, double last_modified_ms) const;
  // The file of `number`; null when it is not remembered.
  const PickedFile* file(std::uint64_t number) const;

 private:
  std::map<std::uint64_t, PickedFile> files_;
  std::uint64_t last_number_ = 0;
};

// The one registry of the window. Main thread only.
PickedFiles& picked_files();

// picked_files().find. In builds with automation, when that finds none, the files of
// each line of the file QUARN_TEST_PICKS names (as the scripted chooser's answers) are
// remembered first as if chosen: a WebDriver session answers the page's choosers
// itself, so the shell never sees what its tests pick. Main thread only.
std::uint64_t find_picked_file(std::string_view name, std::uint64_t size, double last_modified_ms);

// quarn_picked_file's arguments: "name" a text, "size" a whole number, "lastModified"
// a number (the File's).
struct PickedFileQuestion {
  std::string name;
  std::uint64_t size = 0;
  double last_modified_ms = 0;
};

// quarn_picked_chunks' arguments: "pick" the file's number, "id" the upload, "offset"
// and "length" whole numbers, the length from 1 to kMostPickedChunkBytes.
struct PickedChunksQuestion {
  std::uint64_t pick = 0;
  std::string id;
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

// Reads the arguments, or answers the framework's refusal text for arguments missing or
// of another type.
std::variant<PickedFileQuestion, std::string> read_picked_file_args(const nlohmann::json& args);
std::variant<PickedChunksQuestion, std::string> read_picked_chunks_args(const nlohmann::json& args);

}  // namespace quarn
