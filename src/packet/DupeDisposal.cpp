#include "packet/DupeDisposal.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "db/DData.h"
#include "lib/SafeFile.h"
#include "lib/Str.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "packet/DupePacket.h"
#include "packet/DupeReports.h"
#include "packet/PacketRewrite.h"
#include "packet/RunContext.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::DosStr;
using zoClass::zoExcept;
using zoClass::zoFile;

namespace {
constexpr size_t kBadCopyBlock = 60000;
}  // namespace

// ---- Dupe packets

bool disposeDupePacket(const PacketSettings& p, const char* path, bool mayDelete) {
  if (p.killPkt && mayDelete) {
    DosStr(path).remove();
    return platform::exists(path);
  }
  if (p.noRename) return true;
  DosStr target(path);
  target.changeExt("DUP");
  if (DosStr::rename(path, target.c_str()) == 0) return false;
  for (int n = 0; n < 100; ++n) {
    char ext[16];  // room for any int, so that the compiler sees no truncation
    std::snprintf(ext, sizeof ext, "d%02d", n);
    target = DosStr(path);
    target.changeExt(ext);
    if (DosStr::rename(path, target.c_str()) == 0) return false;
  }
  return true;
}

// ---- Dupe messages

void handleDupeMessage(RunContext& run, pktFile& packet, MessageView& msg, long start,
                       const PacketHeader& header, const DData& found, bool samePath,
                       PacketRewrite& state, std::string& report) {
  const PacketSettings& p = run.settings;
  bool toArea = !p.msgArea.absent();
  // Also after a failed attempt earlier in the directory: every dupe tries again.
  if (!toArea && !run.dupe.isOpen()) createDupePacket(run, packet.path().c_str());

  // A same-path dupe gets no report, and its text is never written: it is either cut or, with
  // --nokill, kept where it is.
  if (!samePath) {
    report.clear();
    appendDupeReport(report, p, msg.text, header, found);
    msg.text = report;
    msg.textAsRead = false;
    if (toArea)
      writeStoredReport(run, msg, report, state);
    else
      appendToDupePacket(run, msg, state);
  }

  if (p.noKill) {
    keepMessage(packet, msg, state);
  } else if (!state.rewriting) {
    state.rewriting = true;
    packet.setWritePos(start);
  }
}

// ---- The bad directory

void copyToBad(const char* badArea, const char* path, const char* errorText) {
  DosStr target(badArea);
  target.addSeparator();
  DosStr name(path);
  name.namePart();
  target = DosStr(target.str() + name.str());
  DosStr described(target);
  described.changeExt("dsc");
  // Both written like every file here: under a temporary name, then renamed into place, which
  // replaces a link planted under the name instead of writing through it. The description
  // first, its name on the disk before the copy takes its own, so that no copy is ever found
  // without the reason it is there. A copy and a description that a run before left for the
  // same packet and error stay as they are.
  bool wrote = false;
  std::string description = std::string(errorText ? errorText : "") + platform::textLineEnd();
  if (!zoClass::SafeFile::holds(described.str(), description)) {
    try {
      zoClass::SafeFile out(described.str());
      out.file().write(description.data(), description.size());
      out.commit(true);
    } catch (const zoExcept&) {
    }
  }
  if (!zoClass::SafeFile::sameContent(path, target.str())) {
    try {
      zoFile in(path, "rb");
      zoClass::SafeFile out(target.str());
      std::vector<char> block(kBadCopyBlock);
      for (;;) {
        size_t got = in.read(block.data(), block.size());
        if (got) out.file().write(block.data(), got);
        if (got < block.size()) break;
      }
      wrote = true;
      out.commit(false);
    } catch (const zoExcept&) {
      // Nothing more is copied.
    }
  }
  if (wrote) platform::syncDirectory(badArea);
}

void StaleDescriptions::packetHandled(const char* badArea, const std::string& path) {
  // A name without its extension, case folded as names are compared here.
  auto stemOf = [](std::string name) {
    zoClass::lowerAZ(name);
    return name.substr(0, name.rfind('.'));
  };
  if (!read_) {
    read_ = true;
    std::vector<platform::DirEntry> entries;
    int err = 0;
    if (!platform::listDirectory(badArea, &entries, &err)) return;
    std::set<std::string> copies;
    for (const auto& e : entries) {
      if (!e.regular) continue;
      std::string folded = e.name;
      zoClass::lowerAZ(folded);
      bool description = folded.size() > 4 && folded.compare(folded.size() - 4, 4, ".dsc") == 0;
      if (description)
        described_[stemOf(e.name)] = e.name;
      else
        copies.insert(stemOf(e.name));
    }
    std::erase_if(described_, [&](const auto& d) { return copies.count(d.first) != 0; });
  }
  DosStr name(path.c_str());
  name.namePart();
  auto at = described_.find(stemOf(name.str()));
  if (at == described_.end()) return;
  DosStr description(badArea);
  description.addSeparator();
  description = DosStr(description.str() + at->second);
  described_.erase(at);
  if (platform::removeFile(description.c_str()) == 0) platform::syncDirectory(badArea);
}

}  // namespace GrandVarok
