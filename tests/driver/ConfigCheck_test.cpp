/*
 * Runs configLineProblem on single configuration lines and compares the text it returns. An empty
 * text means the line is fine; otherwise the message names what the reader ignores or misreads.
 * The rows are independent, since each call gets nothing but its own line.
 */
#include "driver/ConfigCheck.h"

#include <gtest/gtest.h>

#include <string>

using GrandVarok::configLineProblem;

// Every line the reader ignores without a word, or reads otherwise than it looks.
TEST(ConfigLineProblemTest, NamesWhatTheReaderIgnoresOrMisreads) {
  // The wording depends on the cause: `PktDir` with a tab is reported as a tab problem, not as an
  // unknown keyword. An address may leave out its zone, as `345/679.1` does.
  struct Row {
    const char* line;
    const char* problem;  // "": the line is fine
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"; PktDir\t/x", ""},
      {"PktDir /in", ""},
      {"  pktdir   /in  ", ""},
      {"AUTOUPDATE", ""},
      {"Unpack", ""},
      {"AutoClean 30", ""},
      {"Address 2:345/678 345/679.1", ""},
      {"Unpacker arc arc x %a", ""},
      {"Adress 2:345/678", "Unknown keyword `Adress`: the line is ignored"},
      {"PktDir\t/in", "Tab after `PktDir`: the line is ignored (a blank must follow the keyword)"},
      {"PktDir", "`PktDir` without a value: the line is ignored"},
      {"AutoUpdate yes", "`AutoUpdate` takes no value: the line is ignored"},
      {"Log /var/log/varok.log ; main log",
       "Value of `Log` holds `;` (a comment after a value is part of it): /var/log/varok.log ; "
       "main log"},
      {"Address 2:345/678 node", "Not an address in `Address`: node"},
      {"PktFrom me", "Not an address in `PktFrom`: me"},
      {"AutoClean -5", "`AutoClean` needs a number of days (0 or more): -5"},
      {"AutoClean often", "`AutoClean` needs a number of days (0 or more): often"},
      {"Unpacker ZIP", "`Unpacker ZIP` without a command: the line is ignored"},
      {"Unpacker ZOO zoo x %a", "Unknown archive type in `Unpacker`: ZOO"},
  };
  for (const Row& row : cases) {
    // Names the line in a failure, as the loop goes on after a mismatch.
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.problem, configLineProblem(row.line));
  }
}
