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
// (ZIP keeps no check value over names). A zip(1) command makes the bundle through makeZip.
// Returns false when the archiver failed.
bool makeBundle(const std::string& archiver, const std::string& target, const std::string& stage,
                const BundleMembers& members);

// Whether ZIP bundles can be made here. On POSIX zip(1) makes them; varok-nt's tests run under
// wine, which starts no Linux program, and write them themselves (deflated, as zip(1) does).
bool canMakeZip();

// Archives the files names of stage into the ZIP target, with the zip(1) command zip where
// that runs.
bool makeZip(const std::string& zip, const std::string& stage, const std::string& target,
             const std::vector<std::string>& names);

}  // namespace testsupport
