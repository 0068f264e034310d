// The build's update settings, compiled into this file alone so that changing them
// rebuilds nothing else.
#include "shell_platform.h"
#include "updater/updater.h"

#ifndef QUARN_UPDATE_MANIFEST_URL
#define QUARN_UPDATE_MANIFEST_URL ""
#endif
#ifndef QUARN_UPDATE_PUBKEY
#define QUARN_UPDATE_PUBKEY ""
#endif

namespace quarn {

UpdateSettings configured_update_settings(const ShellFlags& flags) {
  UpdateSettings settings{QUARN_UPDATE_MANIFEST_URL, QUARN_UPDATE_PUBKEY, {}};
  if (flags.update_manifest) settings.manifest_address = *flags.update_manifest;
  if (flags.update_pubkey) settings.public_key = *flags.update_pubkey;
  if (flags.update_ca) settings.place.ca_file = *flags.update_ca;
  // An unknown path leaves the installation to fail with its reason.
  std::string error;
  settings.place.program = shell_platform::current_program_path(error);
  return settings;
}

}  // namespace quarn
