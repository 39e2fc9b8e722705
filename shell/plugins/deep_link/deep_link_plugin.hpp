#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app.hpp"

namespace shell::plugins {

// Recognises deep links of the configured schemes ("desktop": {"schemes": [...]}) among command-line arguments,
// keeps the current one and announces it as "deep-link://new-url".
class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  Result<void> initialize(const AppHandle& app, const Json* settings) override;
  bool invoke(std::string_view command, Invoke& call) override;

  // Acts only on a list of exactly the program path and one URL of a configured scheme.
  void handle_cli_arguments(const AppHandle& app, const std::vector<std::string>& args);
  std::optional<std::vector<std::string>> current() const;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace shell::plugins
