#include "tests/support/dav_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// Passed to posix_spawn so each child gets the test process's environment unchanged.
extern char** environ;

namespace vorlix_test {
namespace fs = std::filesystem;
namespace {

// Fixed install paths; unavailable_reason() checks them before any start is tried.
constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kModules = "/usr/lib/apache2/modules";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so error
// messages built from logs still format.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates any existing file, then sets the mode explicitly so the umask does not decide it; the
// CGI scripts need 0755 to be executed by the server's account.
void write_file(const fs::path& path, std::string_view text, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// Starts argv[0] with stdout and stderr into log, in a process group of its own: apache signals its whole
// group when it stops, which must not reach the test. Answers the child's pid.
platform::Result<pid_t> spawn(const std::vector<std::string>& args, const fs::path& log) {
  // argv points into the strings of `args`, which must stay alive until posix_spawn returns; the
  // trailing null ends the list.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null so the child can never block reading the test's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_APPEND lets several runs share one log: make_certificates sends all three openssl runs to
  // the same file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The dup2 is applied after the open above, so stderr lands in the same log as stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child's own pid its process group id.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a full path, as kApache and kOpenssl are.
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an errno value directly rather than setting errno.
  if (rc != 0) return platform::fail(fmt::format("cannot start {}: {}", args[0], std::strerror(rc)));
  return pid;
}

// Runs the command to completion; death by a signal or any non-zero exit fails with the whole log,
// which includes output from earlier runs that shared it.
platform::Result<void> run(const std::vector<std::string>& args, const fs::path& log) {
  auto pid = spawn(args, log);
  if (!pid) return platform::fail(pid.error());
  int status = 0;
  waitpid(*pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return platform::fail(fmt::format("{} failed: {}", args[0], read_file(log)));
  }
  return {};
}

// A TCP socket bound to a loopback port that the system picked, and that port.
std::pair<int, std::uint16_t> bound_loopback_socket() {
  // The zeroed address leaves port 0, so the kernel picks a free port on bind; getsockname reads
  // back which one.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {fd, ntohs(addr.sin_port)};
}

// Once the socket closes, the port is only likely to stay free; start() retries launch() for the
// case where something else takes it first.
std::uint16_t free_port() {
  auto [fd, port] = bound_loopback_socket();
  close(fd);
  return port;
}

bool accepts(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The account the server's children run as: apache refuses to serve as root.
struct Account {
  std::string user, group;
  uid_t uid;
  gid_t gid;
};

// Only when running with effective uid 0 is an account chosen; otherwise nothing is returned and
// no User/Group lines are written. Tries www-data/www-data, then nobody/nogroup; the user and the
// group must both exist.
std::optional<Account> server_account() {
  if (geteuid() != 0) return std::nullopt;
  for (auto [user, group] : {std::pair{"www-data", "www-data"}, std::pair{"nobody", "nogroup"}}) {
    const passwd* pw = getpwnam(user);
    const ::group* gr = getgrnam(group);
    if (pw && gr) return Account{user, group, pw->pw_uid, gr->gr_gid};
  }
  return std::nullopt;
}

// Prints the method and chosen headers as key=value lines, then "body=" followed by the request
// body copied from stdin. ${VAR-<absent>} substitutes only when the variable is unset, so a header
// sent empty shows as an empty value, not "<absent>".
constexpr const char* kEchoScript = R"(#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
echo "method=$REQUEST_METHOD"
echo "auth=${HTTP_AUTHORIZATION-<absent>}"
echo "content_type=${CONTENT_TYPE-<absent>}"
echo "content_length=${CONTENT_LENGTH-<absent>}"
echo "accept=${HTTP_ACCEPT-<absent>}"
echo "accept_encoding=${HTTP_ACCEPT_ENCODING-<absent>}"
echo "expect=${HTTP_EXPECT-<absent>}"
echo "host=$HTTP_HOST"
printf 'body='
exec cat
)";

// Announces 100 bytes, sends 5 and hangs up.
constexpr const char* kShortScript = R"(#!/bin/sh
printf 'HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort'
)";

// Builds httpd.conf from the root, both ports and the optional account; the redirect rules are
// appended last.
std::string config(const fs::path& root, std::uint16_t port, std::uint16_t second_port,
                   const std::optional<Account>& account) {
  std::string redirects;
  // /chain/0 → /chain/1 → … → /chain/11: eleven redirects from 0, ten from 1.
  for (int i = 0; i <= 10; ++i) redirects += fmt::format("RedirectMatch 302 ^/chain/{}$ /chain/{}\n", i, i + 1);
  const std::string site = fmt::format("https://dav.test:{}", port);
  // Points at loopback with no port, so the target is the default HTTPS port rather than the test
  // server.
  redirects += fmt::format("Redirect 302 /redir/local https://127.0.0.1/dav/\n");
  // Same loopback address written in its IPv4-mapped IPv6 form.
  redirects += fmt::format("Redirect 302 /redir/local-mapped https://[::ffff:127.0.0.1]:{}/dav/\n", port);
  // Plain http to the TLS port: a redirect that drops from HTTPS to HTTP.
  redirects += fmt::format("Redirect 302 /redir/plain http://dav.test:{}/dav/\n", port);
  redirects += fmt::format("Redirect 302 /redir/same-host {}/cgi/echo\n", site);
  redirects += fmt::format("Redirect 302 /redir/other-host https://other.test:{}/cgi/echo\n", port);
  // Same host name, second port: lets a test tell a port change from a host change.
  redirects += fmt::format("Redirect 302 /redir/other-port https://dav.test:{}/cgi/echo\n", second_port);
  // One path per redirect status, e.g. /redir/307, each landing on the echo script so the test
  // sees which method and body survived.
  for (int status : {301, 302, 303, 307, 308}) {
    redirects += fmt::format("Redirect {} /redir/{} {}/cgi/echo\n", status, status, site);
  }
  // fmt named arguments; the doubled braces in %{{Authorization}}i emit %{Authorization}i, so each
  // access-log line records the request's Authorization header. {user} is empty when no account
  // was chosen.
  return fmt::format(
      R"(ServerRoot "{root}"
ServerName dav.test
PidFile "{root}/run/httpd.pid"
DefaultRuntimeDir "{root}/run"
Mutex file:{root}/run default
Listen 127.0.0.1:{port}
Listen 127.0.0.1:{second_port}
LoadModule mpm_prefork_module {mods}/mod_mpm_prefork.so
LoadModule authz_core_module {mods}/mod_authz_core.so
LoadModule alias_module {mods}/mod_alias.so
LoadModule mime_module {mods}/mod_mime.so
LoadModule asis_module {mods}/mod_asis.so
LoadModule dav_module {mods}/mod_dav.so
LoadModule dav_fs_module {mods}/mod_dav_fs.so
LoadModule ssl_module {mods}/mod_ssl.so
LoadModule cgi_module {mods}/mod_cgi.so
{user}
ErrorLog "{root}/error.log"
LogLevel warn
LogFormat "\"%r\" %>s auth=\"%{{Authorization}}i\"" dav
CustomLog "{root}/access.log" dav
DocumentRoot "{root}/htdocs"
TypesConfig /dev/null
AddHandler send-as-is .asis
StartServers 4
MaxRequestWorkers 32
KeepAlive Off
# Files are read 8 KB at a time by default, which holds a large GET below 300 MB/s on loopback.
ReadBufferSize 131072
SSLEngine on
SSLCertificateFile "{root}/server.crt"
SSLCertificateKeyFile "{root}/server.key"
SSLSessionCache none
DavLockDB "{root}/lock/DavLock"
<Directory />
  Require all granted
  AllowOverride None
</Directory>
<Location /dav/>
  Dav On
  DavDepthInfinity On
</Location>
ScriptAlias /cgi/ "{root}/htdocs/cgi/"
<Directory "{root}/htdocs/cgi">
  CGIPassAuth On
</Directory>
{redirects})",
      fmt::arg("root", root.string()), fmt::arg("port", port), fmt::arg("second_port", second_port),
      fmt::arg("mods", kModules), fmt::arg("redirects", redirects),
      fmt::arg("user", account ? fmt::format("User {}\nGroup {}", account->user, account->group) : std::string()));
}

// Three openssl runs in an order each depends on: a self-signed P-256 CA valid two days, then a
// key and request for dav.test, then the server certificate signed by that CA. -nodes leaves the
// keys unencrypted so apache loads them without a passphrase; -CAcreateserial writes the serial
// file next to the CA. The first failure stops the sequence.
platform::Result<void> make_certificates(const fs::path& root) {
  const fs::path log = root / "openssl.log";
  const std::string curve = "ec_paramgen_curve:prime256v1";
  // The extension file gives the server certificate both names as subjectAltName, so one
  // certificate serves dav.test and other.test on either port.
  write_file(root / "server.ext",
             "subjectAltName=DNS:dav.test,DNS:other.test\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
  auto p = [&](const char* name) { return (root / name).string(); };
  if (auto r = run({kOpenssl,  "req",
                    "-x509",   "-newkey",
                    "ec",      "-pkeyopt",
                    curve,     "-nodes",
                    "-keyout", p("ca.key"),
                    "-out",    p("ca.crt"),
                    "-days",   "2",
                    "-subj",   "/CN=Vorlix Test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                   log);
      !r) {
    return r;
  }
  if (auto r = run({kOpenssl, "req", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", p("server.key"), "-out",
                    p("server.csr"), "-subj", "/CN=dav.test"},
                   log);
      !r) {
    return r;
  }
  return run({kOpenssl, "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"),
              "-CAcreateserial", "-out", p("server.crt"), "-days", "2", "-extfile", p("server.ext")},
             log);
}

}  // namespace

// The function-local static binds on the first call only; every later call answers the same port.
std::uint16_t closed_port() {
  // Bound but not listening, and kept bound for the process's life, so nothing else takes it.
  static const std::uint16_t port = bound_loopback_socket().second;
  return port;
}

// Checks in order the apache binary, openssl, then five modules, and reports the first one
// missing; empty means all checked items are present.
std::string DavServer::unavailable_reason() {
  if (access(kApache, X_OK) != 0) return "apache2 is not installed (tools/setup installs it)";
  if (access(kOpenssl, X_OK) != 0) return "openssl is not installed (tools/setup installs it)";
  for (const char* mod : {"mod_dav.so", "mod_dav_fs.so", "mod_ssl.so", "mod_cgi.so", "mod_asis.so"}) {
    if (!fs::exists(fs::path(kModules) / mod)) return fmt::format("apache2 lacks {}", mod);
  }
  return {};
}

platform::Result<std::unique_ptr<DavServer>> DavServer::start() {
  // new is used because the constructor is private to the class.
  std::unique_ptr<DavServer> server(new DavServer);
  std::string tmpl = (fs::temp_directory_path() / "vorlix-dav-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return platform::fail("cannot make a temporary folder");
  // root_ is set before anything else can fail, so every early return below lets the destructor
  // delete the folder.
  server->root_ = tmpl;
  const fs::path& root = server->root_;
  // The server's children run as another account and must reach their files.
  fs::permissions(root, fs::perms(0755));
  for (const char* dir : {"htdocs", "htdocs/dav", "htdocs/cgi", "htdocs/chain", "htdocs/asis", "run", "lock"}) {
    fs::create_directories(root / dir);
  }
  write_file(root / "htdocs/cgi/echo", kEchoScript, fs::perms(0755));
  write_file(root / "htdocs/cgi/nph-short", kShortScript, fs::perms(0755));
  // Only the end of the chain is a real file; /chain/0 through /chain/10 exist only as redirect
  // rules.
  write_file(root / "htdocs/chain/11", "end of chain");
  // mod_asis sends this file's headers verbatim; the relative Location resolved against
  // /asis/relative.asis gives /cgi/echo.
  write_file(root / "htdocs/asis/relative.asis", "Status: 302 Found\nLocation: ../cgi/echo\n\n");
  // Only when running as root: the server's account gets the DAV folder and lock folder so it can
  // write files and the lock database there; the rest stays readable through mode 0755.
  if (auto account = server_account()) {
    for (const char* dir : {"htdocs/dav", "lock"}) {
      if (chown((root / dir).c_str(), account->uid, account->gid) != 0) return platform::fail("chown failed");
    }
  }
  if (auto r = make_certificates(root); !r) return platform::fail(r.error());
  // A port picked free can be taken before the server binds it: then try again with others.
  std::string last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto r = server->launch();
    if (r) return server;
    last = r.error();
  }
  return platform::fail(last);
}

// Each attempt picks new ports and rewrites the config; the do-while keeps repicking until the
// second port differs from the first.
platform::Result<void> DavServer::launch() {
  port_ = free_port();
  do second_port_ = free_port();
  while (second_port_ == port_);
  write_file(root_ / "httpd.conf", config(root_, port_, second_port_, server_account()));
  std::error_code ignored;
  // Removes a pid file an earlier attempt may have left, so each launch begins without one.
  fs::remove(root_ / "run/httpd.pid", ignored);
  // -DFOREGROUND keeps apache as the direct child, so pid_ is the server's parent process and
  // waitpid can see it exit.
  auto pid = spawn({kApache, "-f", (root_ / "httpd.conf").string(), "-DFOREGROUND"}, root_ / "stdout.log");
  if (!pid) return platform::fail(pid.error());
  pid_ = *pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG, waitpid answers pid_ only once the child has exited; that reaps it, and pid_
    // is reset so stop() will not signal a gone pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return platform::fail(fmt::format("apache2 stopped at start: {}{}", read_file(root_ / "stdout.log"),
                                        read_file(root_ / "error.log")));
    }
    // Both ports must accept; with a 15 s deadline and 20 ms sleeps, that is roughly 750 probes at
    // most.
    if (accepts(port_) && accepts(second_port_)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Ends a server that never started listening, so the next attempt starts without it.
  stop();
  return platform::fail("apache2 did not start listening in time");
}

// Sends SIGTERM to the parent only, then polls every 10 ms for up to 10 s before SIGKILL and a
// blocking wait. pid_ of -1 makes a second call do nothing.
void DavServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // The parent ends its children before it exits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

// Errors while deleting are ignored; root_ stays empty only when the temporary folder was never
// made.
DavServer::~DavServer() {
  stop();
  std::error_code ignored;
  if (!root_.empty()) fs::remove_all(root_, ignored);
}

// Always uses dav.test and the first port.
std::string DavServer::url(std::string_view path) const { return fmt::format("https://dav.test:{}{}", port_, path); }

platform::http::ClientOptions DavServer::client_options() const {
  platform::http::ClientOptions options;
  options.extra_ca_file = (root_ / "ca.crt").string();
  options.loopback_unchecked = true;
  for (const char* host : {"dav.test", "other.test"}) {
    for (std::uint16_t p : {port_, second_port_}) {
      options.connect_to.push_back(fmt::format("{}:{}:127.0.0.1:{}", host, p, p));
    }
  }
  return options;
}

std::string DavServer::access_log() const { return read_file(root_ / "access.log"); }
// Re-reads the whole log every 5 ms for up to 5 s and matches `line` as a substring.
bool DavServer::access_log_has(std::string_view line) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (access_log().find(line) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string DavServer::error_log() const { return read_file(root_ / "error.log"); }

// Leaves exactly one outcome: skip_reason set, server set, or start_error set.
void SuiteServer::start() {
  skip_reason = DavServer::unavailable_reason();
  if (!skip_reason.empty()) return;
  auto started = DavServer::start();
  if (started) server = std::move(*started);
  else start_error = started.error();
}

// The key must begin the answer or follow a newline, so "type" would not match inside
// "content_type=". Example: answer "method=GET\nauth=<absent>\n", key "auth": "\nauth=" is found
// at 10, the newline is skipped to 11, the prefix length 5 gives 16, and the value runs to the
// newline at 24, giving "<absent>". A last line without a newline runs to the end.
std::string echo_field(std::string_view answer, std::string_view key) {
  const std::string prefix = std::string(key) + "=";
  std::size_t at = answer.starts_with(prefix) ? 0 : answer.find("\n" + prefix);
  if (at == std::string_view::npos) return "<no such line>";
  if (at != 0) ++at;
  at += prefix.size();
  // The body can hold newlines, so it takes everything after "body=".
  if (key == "body") return std::string(answer.substr(at));
  return std::string(answer.substr(at, answer.find('\n', at) - at));
}

}  // namespace vorlix_test
