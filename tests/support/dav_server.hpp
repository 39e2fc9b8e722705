#pragma once
// A real HTTPS WebDAV server for tests: Debian's apache2 (mod_dav, mod_ssl, mod_cgi, mod_alias) run in the
// foreground from a config in a temporary folder, with a certificate from a test CA made at start.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/http/http.hpp"

namespace vorlix_test {

class DavServer {
 public:
  // Empty when apache2 and openssl are there; otherwise why the server cannot run.
  static std::string unavailable_reason();
  static platform::Result<std::unique_ptr<DavServer>> start();
  ~DavServer();
  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;

  // Two TLS ports serve the same site under the names "dav.test" and "other.test".
  std::uint16_t port() const { return port_; }
  std::uint16_t second_port() const { return second_port_; }
  // "https://dav.test:<port>" + path
  std::string url(std::string_view path) const;
  // The test CA, the names mapped to loopback and loopback let through: what only a test's client gets.
  platform::http::ClientOptions client_options() const;
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path htdocs() const { return root_ / "htdocs"; }
  std::string access_log() const;
  // Apache logs a request after it has answered it: waits a little for the line to appear.
  bool access_log_has(std::string_view line) const;
  std::string error_log() const;

 private:
  DavServer() = default;
  platform::Result<void> launch();
  void stop();

  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  std::uint16_t second_port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port with nothing listening on it (a connection is refused).
std::uint16_t closed_port();

// One server for a whole test suite: started by start(), or the reason it cannot run, or why it did not start.
struct SuiteServer {
  std::unique_ptr<DavServer> server;
  std::string skip_reason;
  std::string start_error;
  void start();
  void stop() { server.reset(); }
};

// The value of `key` in the echo script's answer, "key=value" lines ("body=" takes the rest).
std::string echo_field(std::string_view answer, std::string_view key);

}  // namespace vorlix_test
