// Placeholder until the calibration write-back lands: every call fails.
#include "burn/burn_file.h"

namespace Burn {

bool BurnFile::AddPartfile(const std::string&, uint32_t) { return false; }
bool BurnFile::RemovePartfile(const std::string&, uint32_t) { return false; }

}  // namespace Burn
