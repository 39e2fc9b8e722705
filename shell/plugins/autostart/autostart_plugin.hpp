#pragma once
// The "autostart" plug-in: the per-user start-up entry that launches the program with the given arguments.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/plugins/autostart/autostart_store.hpp"

namespace shell::plugins {

class AutostartPlugin final : public Plugin {
 public:
  // Without a store, the XDG entry named by the application's identifier, starting this executable.
  explicit AutostartPlugin(std::vector<std::string> args, std::unique_ptr<AutostartStore> store = nullptr);

  std::string_view name() const override { return "autostart"; }
  Result<void> initialize(const AppHandle& app, const Json* settings) override;

  Result<void> enable();
  Result<void> disable();
  Result<bool> is_enabled();

 private:
  std::vector<std::string> args_;
  std::unique_ptr<AutostartStore> store_;
};

// The registered plug-in, or nullptr.
AutostartPlugin* autostart(const AppHandle& app);

}  // namespace shell::plugins
