#pragma once
#include "shell/core/backend.hpp"

namespace shell_test {

// A host that takes every report of the backend and does nothing with it.
class QuietHost final : public shell::BackendHost {
 public:
  void on_page_message(std::string_view, std::string_view, std::string) override {}
  void on_page_reset(std::string_view) override {}
  bool on_window_event(std::string_view, shell::WindowEventKind) override { return false; }
};

}  // namespace shell_test
