// An output for packet handling that keeps every line it is given, for tests that build a
// packet run without a run object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packet/RunOutput.h"

namespace testsupport {

class RecordingOutput final : public GrandVarok::RunOutput {
 public:
  struct Shown {
    uint8_t colour;
    std::string text;
  };
  void show(uint8_t colour, const std::string& text) override { shown.push_back({colour, text}); }
  void showError(uint8_t colour, const std::string& text) override {
    shown.push_back({colour, text});
    errors.push_back(text);
  }
  void log(const std::string& text) override { logged.push_back(text); }

  std::vector<Shown> shown;
  std::vector<std::string> logged;
  std::vector<std::string> errors;  // the shown lines that were error lines
};

}  // namespace testsupport
