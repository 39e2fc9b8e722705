#pragma once
// Private to the GTK backend: the custom URI scheme through which pages collect large answers as raw bytes.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::gtk {

struct ChannelBody {
  std::string content_type;
  std::string body;
};

// Bodies waiting to be fetched once. Offers may come from any thread; fetches come on the main thread.
class ChannelStore {
 public:
  void offer(std::string token, ChannelBody body);
  std::optional<ChannelBody> take(const std::string& token);
  void drop(const std::string& token);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, ChannelBody> bodies_;
};

// Serves "<scheme>://localhost/<token>" from `store` in `context`; the scheme counts as secure and CORS-enabled,
// so pages on https origins may fetch from it.
void register_channel_scheme(WebKitWebContext* context, const std::string& scheme, std::shared_ptr<ChannelStore> store);

}  // namespace shell::gtk
