// Placeholder until the statistics exist.
#include "db/Statistics.h"

namespace GrandVarok {

void updateStatistics(Varok&) {}
void reportStatistics(Varok&) {}

}  // namespace GrandVarok
