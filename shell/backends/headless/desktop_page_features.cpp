// The scripted desktop's clipboard and drags.
#include "shell/backends/headless/headless.hpp"

namespace shell::headless {

// The drag is queued for the main thread, so it reaches the host later, from run(), after this
// call has already returned.
void HeadlessBackend::drag(std::string label, DragEvent event) {
  post_to_main([this, label = std::move(label), event = std::move(event)] { host_->on_drag(label, event); });
}

std::optional<std::string> HeadlessBackend::clipboard_text() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

Result<void> HeadlessBackend::write_clipboard_text(std::string text) {
  // A failure set with fail_next is used up here and leaves the clipboard as it was.
  if (auto f = take_failure("write_clipboard_text")) return fail(*f);
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
  return {};
}

}  // namespace shell::headless
