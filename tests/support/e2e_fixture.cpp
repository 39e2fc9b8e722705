/*
 * Gives each end-to-end test a private folder tree under /tmp and a page server on the build's
 * fixed frontend port. SetUp() makes the tree, then starts the server; TearDown() drops the server
 * before deleting the tree, retrying while deletion fails. env() builds the child's environment
 * from that tree, and report() reads a page's posted JSON through the server.
 */
#include "tests/support/e2e_fixture.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;

std::string E2eFixture::inherited_display() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

void E2eFixture::SetUp() {
  // GTEST_SKIP returns from SetUp, which is why a derived SetUp must check for a skip before going
  // on.
  if (needs_display_ && inherited_display().empty()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  std::string pattern = "/tmp/" + name_ + "-XXXXXX";
  root_ = ::mkdtemp(pattern.data());
  ::chmod(root_.c_str(), 0700);
  for (const char* d : {"config", "data", "cache", "home"}) fs::create_directories(root_ / d);
  server_ = std::make_unique<e2e::PageServer>(port_);
  ASSERT_TRUE(server_->listening()) << "port " << port_ << " is taken";
}

void E2eFixture::TearDown() {
  server_.reset();
  if (root_.empty()) return;
  // WebKit's network process may still write its cache for a moment after the program ended: try again.
  std::error_code error;
  // Up to 40 attempts 50 ms apart, about two seconds in all, before the test is marked failed.
  for (int attempt = 0; attempt < 40; ++attempt) {
    error.clear();
    fs::remove_all(root_, error);
    if (!error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "cannot remove " << root_ << ": " << error.message();
}

std::vector<std::string> E2eFixture::env(const std::string& display, const std::vector<std::string>& more) const {
  std::vector<std::string> e = {
      "XDG_RUNTIME_DIR=" + root_.string(),          "XDG_CONFIG_HOME=" + (root_ / "config").string(),
      "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_CACHE_HOME=" + (root_ / "cache").string(),
      "HOME=" + (root_ / "home").string(),          "PATH=/usr/bin:/bin"};
  if (!display.empty()) {
    e.push_back("DISPLAY=" + display);
    const char* auth = std::getenv("XAUTHORITY");
    // The X authority is passed only for the display the tests themselves run on; any other
    // display gets none.
    if (auth && display == inherited_display()) e.push_back(std::string("XAUTHORITY=") + auth);
  }
  e.insert(e.end(), more.begin(), more.end());
  return e;
}

std::optional<nlohmann::json> E2eFixture::report(const std::string& name, std::chrono::milliseconds timeout) const {
  auto text = server_->report(name, timeout);
  if (!text) return std::nullopt;
  // nlohmann::json::parse throws on a body that is not valid JSON.
  return nlohmann::json::parse(*text);
}

}  // namespace test_support
