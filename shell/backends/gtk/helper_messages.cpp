/*
 * Converts between the shell's page values and calls and the WebKit user messages exchanged with
 * the web-process helper. To send a body, each byte array is copied into a sealed memory file, and
 * its descriptor goes in a GUnixFDList beside the token and JSON text. A drop carries only the
 * token. To receive a call, the message name and the "(ss)" parameters are checked, then each
 * attached descriptor is read back into Bytes. Any buffer that fails makes the whole call fail.
 */
#include "shell/backends/gtk/helper_messages.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>

#include "platform/base/large_buffer.hpp"
#include "shell/backends/gtk/gobject.hpp"
#include "shell/bridge/protocol.hpp"

namespace shell::gtk {
namespace {

// The bytes in a memory file sealed against any change, so the web process may read it while we move on.
int sealed_file(const Bytes& bytes) {
  // MFD_ALLOW_SEALING is needed for the F_ADD_SEALS call below, and MFD_CLOEXEC keeps the
  // descriptor out of child processes.
  const int fd = memfd_create("shell-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const auto* p = reinterpret_cast<const char*>(bytes.data());
  // A write may be short, so the loop continues from where it stopped and retries on EINTR. An
  // error or a zero-byte write closes the file and fails. An empty array gives an empty sealed
  // file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, p + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  // F_SEAL_SEAL stops any further change to the seal set. If sealing fails, the caller gets -1 and
  // sends nothing.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<Bytes> read_file(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);
  Bytes out;
  // An empty file gives an empty buffer without reserving space or reading.
  if (size == 0) return out;
  // Read, not mapped: the kernel copies from the file's pages, so none of them is faulted in here one 4 KiB page
  // at a time, and the buffer is mapped in one call before the copy fills it.
  out.reserve(size);
  platform::map_for_writing(out.data(), size);
  out.resize(size);
  auto* data = reinterpret_cast<char*>(out.data());
  for (std::size_t done = 0; done < size;) {
    // pread reads at an explicit offset, so the descriptor's file position is ignored. If the file
    // ends before st_size bytes are read, the read fails.
    const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// The strings are function statics, so the pointers from c_str() stay valid after the call. Only
// kBodyMessage maps to the body name; any other name gives the drop name.
const std::string& message_name(std::string_view name) {
  static const std::string body(bridge::kBodyMessage);
  static const std::string drop(bridge::kDropMessage);
  return name == bridge::kBodyMessage ? body : drop;
}

}  // namespace

bool send_body(WebKitWebView* view, const std::string& token, const PageValue& value) {
  auto fds = adopt(g_unix_fd_list_new());
  for (const auto& bytes : value.bytes) {
    const int fd = sealed_file(bytes);
    // Returning here happens before anything is sent, so a failed body never reaches the page.
    if (fd < 0) return false;
    const bool added = g_unix_fd_list_append(fds.get(), fd, nullptr) >= 0;
    // g_unix_fd_list_append stores a duplicate, so this descriptor is closed whether or not the
    // append worked.
    close(fd);
    if (!added) return false;
  }
  // The token comes first and the JSON second, matching the "(ss)" the helper checks for before it
  // reads a body.
  GVariant* params = g_variant_new("(ss)", token.c_str(), value.json.c_str());
  // No cancellable and no reply callback are given, so true means the message was handed to
  // WebKit, not that the page received it.
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new_with_fd_list(message_name(bridge::kBodyMessage).c_str(), params, fds.get()),
      nullptr, nullptr, nullptr);
  return true;
}

void send_drop(WebKitWebView* view, const std::string& token) {
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(message_name(bridge::kDropMessage).c_str(), g_variant_new("(s)", token.c_str())),
      nullptr, nullptr, nullptr);
}

std::optional<HelperCall> read_call(WebKitUserMessage* message) {
  if (std::string_view(webkit_user_message_get_name(message)) != bridge::kCallMessage) return std::nullopt;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return std::nullopt;
  const char* document = nullptr;
  const char* text = nullptr;
  // &s borrows the strings from params; the HelperCall below copies them into std::string.
  g_variant_get(params, "(&s&s)", &document, &text);
  HelperCall call{document, text, {}};
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const int count = fds != nullptr ? g_unix_fd_list_get_length(fds) : 0;
  for (int i = 0; i < count; ++i) {
    // g_unix_fd_list_get returns a new duplicate that the caller owns, which is why each one is
    // closed after reading.
    const int fd = g_unix_fd_list_get(fds, i, nullptr);
    if (fd < 0) return std::nullopt;
    auto bytes = read_file(fd);
    close(fd);
    if (!bytes) return std::nullopt;
    call.buffers.push_back(std::move(*bytes));
  }
  return call;
}

}  // namespace shell::gtk
