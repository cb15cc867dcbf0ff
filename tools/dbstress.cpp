// Stress helper for the kill test of the message database: runs one "run" after another on a
// database file, each inserting a batch of records and writing the table back (every fifth
// packs it first, keeping everything), and after each completed write-back appends the number
// of records stored so far to a progress file. Started again, it goes on from the last number
// in that file. It is meant to be killed at any moment; it stops by itself after SECONDS, and
// with 0 after one run.
//
// usage: dbstress DATABASE PROGRESS [RECORDS_PER_RUN [SECONDS [INITIAL_SIZE [GROW_BY
// [FIRST_RUN]]]]]
//
// FIRST_RUN is the number of records of the very first run; filling the table close to its
// growth point makes most later runs grow it, so that their write-back moves the index.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "db/DData.h"
#include "db/zoHashTable.h"
#include "driver/Varok.h"
#include "lib/Addr.h"
#include "lib/zoExcept.h"

namespace {

using GrandVarok::DData;
using GrandVarok::MessageDb;

// The record that the stress run stores as number i; the kill test looks for the same.
DData stressRecord(uint32_t i, uint16_t today) {
  DData d(i * 2654435761u, i, today);
  d.path = ("path " + std::to_string(i)).c_str();
  d.source = zoClass::Addr(2, static_cast<uint16_t>(i), static_cast<uint16_t>(i >> 16), 1);
  return d;
}

// The number on the last complete line of the progress file, 0 when there is none.
uint32_t lastCompleted(const char* progress) {
  std::FILE* f = std::fopen(progress, "rb");
  if (!f) return 0;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  size_t end = text.rfind('\n');
  if (end == std::string::npos) return 0;
  size_t begin = text.rfind('\n', end - 1);
  begin = begin == std::string::npos || end == 0 ? 0 : begin + 1;
  return static_cast<uint32_t>(std::strtoul(text.substr(begin, end - begin).c_str(), nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: dbstress DATABASE PROGRESS [RECORDS_PER_RUN [SECONDS [INITIAL_SIZE [GROW_BY "
        "[FIRST_RUN]]]]]\n");
    return 2;
  }
  const char* database = argv[1];
  const char* progress = argv[2];
  uint32_t batch = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 150;
  long seconds = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 30;
  int32_t initialSize = argc > 5 ? static_cast<int32_t>(std::strtol(argv[5], nullptr, 10)) : 2000;
  int32_t growBy = argc > 6 ? static_cast<int32_t>(std::strtol(argv[6], nullptr, 10)) : 1000;
  uint32_t firstRun = argc > 7 ? static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10)) : batch;
  std::time_t stop = std::time(nullptr) + seconds;
  uint32_t next = lastCompleted(progress);
  // The day of every run, taken once as the program takes it.
  const uint16_t today = zoClass::dbclock::clockDayNumber();
  try {
    uint32_t count = 0;
    for (unsigned run = 0; run == 0 || std::time(nullptr) < stop; ++run) {
      {
        MessageDb db(database, initialSize, growBy, today);
        if (run % 5 == 4) db.pack(60000);
        count = next == 0 ? firstRun : batch;
        for (uint32_t k = 0; k < count; ++k) db.insert(stressRecord(next + k, today));
        db.writeBack();  // a write-back that fails is not counted as done
      }
      next += count;
      std::FILE* f = std::fopen(progress, "ab");
      if (!f) return 1;
      std::fprintf(f, "%u\n", next);
      std::fclose(f);
    }
  } catch (const zoClass::zoExcept& e) {
    std::fprintf(stderr, "dbstress: %s\n", e.what());
    return 1;
  }
  return 0;
}
