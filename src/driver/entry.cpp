#include "driver/entry.h"

namespace GrandVarok {

int varokMain(int, char**) { return 0; }

}  // namespace GrandVarok
