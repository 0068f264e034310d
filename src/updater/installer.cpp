/*
 * Replaces the program file with a downloaded package, doing every check that needs no download
 * first. The signature text is parsed and its envelope checked before the trusted comment is
 * compared with the release's version, so that comparison rests on signed text. The fetched pieces
 * then pass through one sink that writes and hashes them, and the resulting digest decides whether
 * the private file may take the program's name. Until the rename, a guard removes that file on an
 * early return.
 */
#include "updater/installer.h"

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/platform.h"
#include "shell_platform.h"
#include "updater/split.h"
#include "updater/web_client.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// The private file's name beside the program: hidden, never a name the program uses.
fs::path private_file_path(const fs::path& program) {
  // Eight random bytes become sixteen hex digits, so "/opt/app" gives "/opt/.app.update-" and
  // those digits. Staying in the program's own folder lets the later rename work within one
  // directory.
  unsigned char random[8] = {};
  platform::secure_random_bytes(random, sizeof random);
  std::string hex;
  for (unsigned char byte : random) hex += fmt::format("{:02x}", byte);
  return program.parent_path() / ("." + program.filename().string() + ".update-" + hex);
}

// Removes the private file unless the installation got as far as renaming it.
struct PrivateFileGuard {
  fs::path path;
  // Set after the rename, and also when creation fails: a file found under that name would then
  // not be this installation's to delete.
  bool placed = false;
  ~PrivateFileGuard() {
    if (!placed) (void)platform::remove_file(path);
  }
};

}  // namespace

bool comment_names_version(std::string_view comment, std::string_view version) {
  // Whole words are compared, so for 1.2.0 the word "version:1.2.0" matches but "version:1.2.0-rc"
  // does not.
  const std::string wanted = "version:" + std::string(version);
  for (std::string_view word : split_at(comment, " \t"))
    if (word == wanted) return true;
  return false;
}

tl::expected<void, std::string> install_package(const Release& release, const MinisignKey& key,
                                                const PackagePlace& place, const UpdateProgress& progress) {
  using tl::unexpected;
  std::string scheme;
  if (!parse_web_address(release.url, scheme) || scheme != "https")
    return unexpected(std::string("the package address is not https"));
  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return unexpected(signature.error());
  if (auto envelope = check_signature_envelope(key, *signature); !envelope) return unexpected(envelope.error());
  // The release's version comes from the manifest, the comment from the signer. Tying them
  // together keeps an older signed package from being installed under a newer number.
  if (!comment_names_version(signature->trusted_comment, release.version))
    return unexpected(fmt::format("the signature's trusted comment does not name version {}", release.version));
  if (place.program.empty()) return unexpected(std::string("the program's own file is unknown"));
  std::string error;
  // Read before the download, so a failure here costs no traffic; the private file starts
  // owner-only and is given this mode just before the rename.
  const auto mode = shell_platform::file_mode(place.program.string(), error);
  if (!mode) return unexpected(error);

  // Declared before `file`, so on an early return it is destroyed after it.
  PrivateFileGuard guard{private_file_path(place.program)};
  auto file = platform::open_file(guard.path, platform::OpenMode::kCreatePrivate);
  if (!file) {
    guard.placed = true;  // nothing was made
    return unexpected(file.error().message);
  }
  FileHasher hasher;
  std::uint64_t done = 0;
  const PieceSink sink = [&](std::string_view piece,
                             std::optional<std::uint64_t> total) -> std::optional<std::string> {
    if (auto written = file->write_all(piece); !written) return written.error().message;
    hasher.update(piece);
    done += piece.size();
    progress(done, total);
    return std::nullopt;
  };
  if (auto fetched = fetch_pieces(WebRequest{release.url, place.ca_file, place.limit}, sink); !fetched)
    return unexpected(fetched.error());
  // The digest covers the pieces as they were handed to the file. A mismatch returns here, before
  // the mode change and the rename.
  if (!file_signature_matches(key, *signature, hasher.finish()))
    return unexpected(std::string("the package's signature does not match its bytes"));
  if (auto flushed = file->flush(); !flushed) return unexpected(flushed.error().message);
  if (auto closed = file->close(); !closed) return unexpected(closed.error().message);
  if (!shell_platform::set_file_mode(guard.path.string(), *mode, error)) return unexpected(error);
  if (auto renamed = platform::rename_replacing(guard.path, place.program); !renamed)
    return unexpected(renamed.error().message);
  guard.placed = true;
  // The new program is in place; a folder that cannot be flushed changes nothing of that.
  (void)platform::flush_folder(place.program.parent_path());
  return {};
}

}  // namespace quarn
