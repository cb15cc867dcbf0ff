// Fuzzes the option reader: the input is split at zero bytes; the first piece is the value of
// VAROKOPT (not set when the piece is empty), the others are the command-line arguments. They
// are read into fresh settings by the program's option table and handlers, with the messages
// and screens going nowhere. The help, version and URL screens end reading with an empty
// dupeEx; no other exception may come out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "driver/Options.h"
#include "driver/Parameters.h"
#include "driver/Screens.h"
#include "lib/zoExcept.h"

namespace {

class SilentScreens : public GrandVarok::ScreenWriter {
 public:
  void text(const std::string& piece) override { written += piece.size(); }
  void foreground(uint8_t) override {}
  size_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      pieces.emplace_back();
    else
      pieces.back() += static_cast<char>(data[i]);
  }
  const char* env = pieces[0].empty() ? nullptr : pieces[0].c_str();
  std::vector<const char*> argv = {"varok"};
  for (size_t i = 1; i < pieces.size(); ++i) argv.push_back(pieces[i].c_str());

  GrandVarok::Parameters params;
  SilentScreens screens;
  size_t messages = 0;
  GrandVarok::OptionOutput out;
  out.message = [&messages](uint8_t, const std::string& text) {
    FUZZ_CHECK(!text.empty());
    ++messages;
  };
  out.screens = &screens;
  bool ended = false;
  try {
    std::string command =
        zoClass::optionCommandText(env, static_cast<int>(argv.size()), argv.data());
    zoClass::parseOptionText(command, GrandVarok::varokOptionTable(params, out),
                             GrandVarok::varokOptionHandlers(out));
  } catch (const zoClass::zoExcept& e) {
    // Only a screen ends reading, silently, after it was printed, or a long option mistyped,
    // which names the option meant and prints nothing more.
    FUZZ_CHECK(e.what() != nullptr);
    const std::string text = e.what();
    if (text.empty()) {
      FUZZ_CHECK(screens.written > 0);
    } else {
      FUZZ_CHECK(text.rfind("Unknown option `", 0) == 0);
      FUZZ_CHECK(text.find("`: did you mean `--") != std::string::npos);
      FUZZ_CHECK(text.find("`? Nothing was done") != std::string::npos);
      FUZZ_CHECK(screens.written == 0);
    }
    ended = true;
  }
  if (!ended) FUZZ_CHECK(screens.written == 0);
  FUZZ_CHECK(params.cleanDays >= 0);
  return 0;
}
