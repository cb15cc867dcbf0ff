#include "driver/Parameters.h"

namespace GrandVarok {

Parameters theParams;

}  // namespace GrandVarok
