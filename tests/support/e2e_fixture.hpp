#pragma once
// What every end-to-end test of the real program sets up: a private user (HOME and the XDG folders in a fresh
// folder of mode 0700, which is also the runtime folder), the page server that the test build's frontend points at,
// and the program's environment.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace test_support {

class E2eFixture : public ::testing::Test {
 protected:
  // name: the private folder's prefix in /tmp; port: the page server's, the build's frontend port.
  E2eFixture(std::string name, std::uint16_t port) : name_(std::move(name)), port_(port) {}

  // Skips without a display unless the test brings its own (needs_display_ false). A derived SetUp calls this
  // first and returns when it skipped or failed.
  void SetUp() override;
  // The page server, then the folder; a derived TearDown ends what it started, then calls this.
  void TearDown() override;

  // The program's environment: its folders, PATH and the display given (none when empty), with the X authority
  // when it is the display the tests run on; then `more`.
  std::vector<std::string> env(const std::string& display, const std::vector<std::string>& more = {}) const;
  // The same on the tests' own display.
  std::vector<std::string> env() const { return env(inherited_display()); }
  static std::string inherited_display();

  // The body a page posted to /report/<name>, read as JSON; nothing when none came in time.
  std::optional<nlohmann::json> report(const std::string& name,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  std::filesystem::path root_;
  std::unique_ptr<e2e::PageServer> server_;
  bool needs_display_ = true;

 private:
  std::string name_;
  std::uint16_t port_;
};

}  // namespace test_support
