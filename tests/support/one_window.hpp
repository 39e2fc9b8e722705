#pragma once
// The smallest configuration a shell starts with: one window "main" on a made-up frontend.
#include <string>

#include "shell/core/config.hpp"

namespace test_support {

inline shell::AppContext one_window_context(std::string product, std::string identifier) {
  shell::AppContext context;
  context.config.identity = {std::move(product), "1.0.0", std::move(identifier)};
  shell::WindowConfig main;
  main.label = "main";
  context.config.windows.push_back(main);
  context.config.frontend_url = "https://app.example.test/";
  return context;
}

}  // namespace test_support
