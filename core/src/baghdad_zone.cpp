#include "baghdad_zone.h"

#include <algorithm>
#include <array>

namespace quarn {
namespace {

// Generated from the IANA database's Asia/Baghdad (TZif, 64-bit section), keeping
// only the transitions that change the offset. Daylight time ended for good in 2007;
// the zone has kept +03:00 since, so nothing follows the last row.
constexpr std::array<ZoneTransition, 54> kBaghdad{{
    {-2524532260, 10656}, {-1641005856, 10800}, {389048400, 14400},
    {402264000, 10800}, {417906000, 14400}, {433800000, 10800},
    {449614800, 14400}, {465422400, 10800}, {481150800, 14400},
    {496792800, 10800}, {512517600, 14400}, {528242400, 10800},
    {543967200, 14400}, {559692000, 10800}, {575416800, 14400},
    {591141600, 10800}, {606866400, 14400}, {622591200, 10800},
    {638316000, 14400}, {654645600, 10800}, {670464000, 14400},
    {686275200, 10800}, {702086400, 14400}, {717897600, 10800},
    {733622400, 14400}, {749433600, 10800}, {765158400, 14400},
    {780969600, 10800}, {796694400, 14400}, {812505600, 10800},
    {828316800, 14400}, {844128000, 10800}, {859852800, 14400},
    {875664000, 10800}, {891388800, 14400}, {907200000, 10800},
    {922924800, 14400}, {938736000, 10800}, {954547200, 14400},
    {970358400, 10800}, {986083200, 14400}, {1001894400, 10800},
    {1017619200, 14400}, {1033430400, 10800}, {1049155200, 14400},
    {1064966400, 10800}, {1080777600, 14400}, {1096588800, 10800},
    {1112313600, 14400}, {1128124800, 10800}, {1143849600, 14400},
    {1159660800, 10800}, {1175385600, 14400}, {1191196800, 10800},
}};

}  // namespace

std::span<const ZoneTransition> baghdad_transitions() { return kBaghdad; }

std::int32_t baghdad_offset_seconds(std::int64_t unix_seconds) {
  // First transition strictly after the moment; the one before it is in force.
  auto after = std::upper_bound(kBaghdad.begin(), kBaghdad.end(), unix_seconds,
                                [](std::int64_t t, const ZoneTransition& z) { return t < z.at; });
  if (after == kBaghdad.begin()) return kBaghdadMeanTimeOffset;
  return std::prev(after)->offset;
}

}  // namespace quarn
