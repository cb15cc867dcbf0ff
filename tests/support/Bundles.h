// Bundles for tests: archives of packets made by the archivers a sysop's mailer peers use.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using BundleMembers = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// Writes the members into the fresh directory stage and archives them into target with the
// shell command archiver (run in stage, the target and the member names appended), such as
// "zip -q -X" or "arc a". A name beginning with "../" is stored as that, which no archiver
// writes itself: the member is archived as "zz/..." and the name patched in the archive's bytes
// (ZIP keeps no check value over names). Returns false when the archiver failed.
bool makeBundle(const std::string& archiver, const std::string& target, const std::string& stage,
                const BundleMembers& members);

}  // namespace testsupport
