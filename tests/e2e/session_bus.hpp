#pragma once
// A private D-Bus session for the end-to-end tests, a StatusNotifierWatcher on it, and calls to the program's
// tray item and its exported menu.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;

namespace e2e {

// dbus-daemon on a socket in `dir`, ended with the object.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& dir);
  ~SessionBus();
  const std::string& address() const { return address_; }
  bool up() const { return up_; }

 private:
  std::unique_ptr<Program> daemon_;
  std::string address_;
  bool up_ = false;
};

// One object with one interface on the bus at `address`, under a name it owns, served on a thread of its own
// until the service goes. The vtable's calls get `data`.
class BusService {
 public:
  struct Object {
    const char* name;
    const char* path;
    const char* xml;  // introspection data of the interface
    const GDBusInterfaceVTable* vtable;
  };
  BusService(const std::string& address, const Object& object, void* data);
  ~BusService();
  bool up() const { return up_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  std::thread thread_;
  void* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  bool up_ = false;
};

// One registration the watcher received: the caller's unique name and the path it gave.
struct Registration {
  std::string sender;
  std::string path;
};

// Owns org.kde.StatusNotifierWatcher on the bus while it lives; its own thread serves the calls.
class Watcher {
 public:
  explicit Watcher(const std::string& address);
  bool up() const { return service_.up(); }
  // Waits until `count` items have registered.
  std::optional<Registration> wait_registration(std::size_t index, std::chrono::milliseconds timeout);

  void record(Registration r);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Registration> registrations_;
  BusService service_;  // last: it serves calls into the members above until it goes
};

// A plain client of the bus.
class BusClient {
 public:
  explicit BusClient(const std::string& address);
  ~BusClient();
  bool up() const { return connection_ != nullptr; }
  // A property of the item, printed in GVariant text form ('Vorlix').
  std::string item_property(const Registration& item, const std::string& name);
  void call_item(const Registration& item, const std::string& method);
  // The exported menu's top-level entries: id and label, in order.
  std::vector<std::pair<int, std::string>> menu(const Registration& item);
  void click(const Registration& item, int id);
  // A property of one entry of the exported menu, printed in GVariant text form; empty when it has none.
  std::string menu_property(const Registration& item, int id, const std::string& name);

 private:
  GDBusConnection* connection_ = nullptr;
};

}  // namespace e2e
