// Placeholder until the databases exist: nothing is opened or cleaned.
#include "db/Databases.h"

#include "driver/Varok.h"

namespace GrandVarok {

void openDatabases(Varok&) {}
void cleanDatabases(Varok&) {}
void Varok::checkMagic(const char*) {}
void MessageDbDeleter::operator()(MessageDb*) const {}
void PacketDbDeleter::operator()(PacketDb*) const {}

}  // namespace GrandVarok
