#include "shell/plugins/single_instance/single_instance_plugin.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>

#include "shell/core/log.hpp"
#include "shell/core/runtime.hpp"
#include "shell/plugins/single_instance/hand_over.hpp"

namespace shell::plugins {
namespace {

namespace asio = boost::asio;
using single_instance::kTaken;
using single_instance::same_user;
using local = asio::local::stream_protocol;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "shell";
constexpr std::size_t kMaxMessage = 16 << 20;
// A local client that sends no complete message in this time is dropped.
constexpr auto kReceivePatience = 3s;
constexpr auto kFirstAcceptBackoff = 50ms;
constexpr auto kLastAcceptBackoff = 2s;

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// {"args": [texts], "cwd": text}; anything else is refused with the reason.
Result<HandOver> read_hand_over(std::string_view text) {
  auto m = Json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return fail("not a JSON object");
  auto args = m.find("args");
  if (args == m.end() || !args->is_array()) return fail("\"args\" is not a list");
  auto cwd = m.find("cwd");
  if (cwd == m.end() || !cwd->is_string()) return fail("\"cwd\" is not a text");
  HandOver out;
  for (const auto& a : *args) {
    if (!a.is_string()) return fail("\"args\" holds something other than text");
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  return out;
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  ~SingleInstancePlugin() override {
    if (alive_ >= 0) ::close(alive_);
  }
  std::string_view name() const override { return single_instance::kPluginName; }

  // Decided before the desktop connects: a later start hands over and ends without starting the web engine.
  Result<std::optional<int>> prepare(const AppHandle& app) override {
    auto places = single_instance::places(app.config().identity.identifier);
    if (!places) return fail(places.error());
    auto handed = single_instance::decide(*places, app.args(), [&](int alive) -> Result<void> {
      ::unlink(places->socket.c_str());  // a socket left behind by an instance that is gone
      try {
        acceptor_ =
            std::make_unique<local::acceptor>(app.runtime().context(), local::endpoint(places->socket.native()));
      } catch (const boost::system::system_error& e) {
        return fail(e.what());
      }
      ::chmod(places->socket.c_str(), 0600);
      alive_ = alive;
      return {};
    });
    if (!handed) return fail(handed.error());
    if (*handed) return std::optional<int>(0);
    app_ = std::make_unique<AppHandle>(app);
    backoff_ = std::make_unique<asio::steady_timer>(app.runtime().context());
    accept();
    return std::optional<int>();
  }

  // Hand-overs that came while the instance was still starting run now, in the order they came.
  void on_ready(const AppHandle&) override {
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    drain();
  }

 private:
  void accept() {
    acceptor_->async_accept([this](boost::system::error_code ec, local::socket peer) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, most likely: try again later instead of spinning.
        SHELL_WARN(kTarget, "accepting a second start failed: {}", ec.message());
        backoff_->expires_after(delay_);
        delay_ = std::min<std::chrono::milliseconds>(delay_ * 2, kLastAcceptBackoff);
        backoff_->async_wait([this](boost::system::error_code wait) {
          if (wait != asio::error::operation_aborted) accept();
        });
        return;
      }
      delay_ = kFirstAcceptBackoff;
      receive(std::move(peer));
      accept();
    });
  }

  struct Connection {
    explicit Connection(local::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
    local::socket socket;
    asio::steady_timer timer;
    std::string text;
    char buffer[4096];
  };

  void receive(local::socket peer) {
    if (!same_user(peer.native_handle())) {
      SHELL_WARN(kTarget, "ignored a second start of another user");
      return;
    }
    auto c = std::make_shared<Connection>(std::move(peer));
    c->timer.expires_after(kReceivePatience);
    c->timer.async_wait([c](boost::system::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      SHELL_WARN(kTarget, "dropped a second start that sent nothing complete in time");
      boost::system::error_code ignored;
      c->socket.close(ignored);
    });
    read_more(std::move(c));
  }

  void read_more(std::shared_ptr<Connection> c) {
    c->socket.async_read_some(asio::buffer(c->buffer), [this, c](boost::system::error_code ec, std::size_t n) {
      c->text.append(c->buffer, n);
      if (c->text.size() > kMaxMessage) {
        c->timer.cancel();
        SHELL_WARN(kTarget, "dropped a second start whose message is too long");
        return;
      }
      if (!ec) return read_more(c);
      c->timer.cancel();
      if (ec != asio::error::eof) return;
      auto message = read_hand_over(c->text);
      if (!message) {
        SHELL_WARN(kTarget, "dropped a malformed hand-over of a second start: {}", message.error());
        return;
      }
      enqueue(std::move(*message));
      asio::async_write(c->socket, asio::buffer(kTaken.data(), kTaken.size()),
                        [c](boost::system::error_code, std::size_t) {});
    });
  }

  void enqueue(HandOver message) {
    bool ready = false;
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(message));
      ready = ready_;
    }
    if (ready) app_->post_to_main([this] { drain(); });
  }

  // Main thread only.
  void drain() {
    for (;;) {
      HandOver next;
      {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) return;
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      if (callback_) callback_(*app_, std::move(next.args), std::move(next.cwd));
    }
  }

  SecondInstanceCallback callback_;
  std::unique_ptr<AppHandle> app_;
  std::unique_ptr<local::acceptor> acceptor_;
  std::unique_ptr<asio::steady_timer> backoff_;
  std::chrono::milliseconds delay_ = kFirstAcceptBackoff;
  int alive_ = -1;
  std::mutex mutex_;
  std::deque<HandOver> waiting_;
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace shell::plugins
