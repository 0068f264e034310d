#include "backup/restore_recovery.h"

namespace quarn {

// Nothing interrupted can be found until restores write their journal.
RecoveryResult recover_interrupted_restore(const std::filesystem::path&) { return {}; }

}  // namespace quarn
