// The statistics of a run as the run object uses them.
#pragma once

namespace GrandVarok {

class Varok;

// End of a normal run: the summary in the log (and on the console with --info), the run's
// totals added to the statistics file. Failures of the file are ignored.
void updateStatistics(Varok& run);
// Statistics mode: the accumulated totals and the fill of both databases; -R resets them.
void reportStatistics(Varok& run);

}  // namespace GrandVarok
