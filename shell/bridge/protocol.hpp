#pragma once
// The bridge's protocol names and limits, written once: the native side uses them from here, and the build puts
// each `kName` value into the page scripts wherever they say @kName@.
#include <cstddef>
#include <string_view>

namespace shell::bridge {

// The page's global object.
inline constexpr std::string_view kGlobal = "__SHELL__";
// The first message of every page's bridge: native sends nothing to a page before it.
inline constexpr std::string_view kReadyCommand = "__shell_ready__";
// The custom URI scheme that serves large bodies where the web-process helper is missing.
inline constexpr std::string_view kChannelScheme = "shell-channel";
// DOM events between the bridge and the relay of the isolated world.
inline constexpr std::string_view kIpcEvent = "__shell_ipc";
inline constexpr std::string_view kRelayReadyEvent = "__shell_relay_ready";
// The isolated world of the relay, and the native message handler that only it can reach.
inline constexpr std::string_view kRelayWorld = "shell";
inline constexpr std::string_view kMessageHandler = "shell";
// What the web-process helper lends the bridge for a moment at document start (taken and deleted at once).
inline constexpr std::string_view kNativeGlobal = "__shell_native__";
// A raw byte array inside a JSON value stands as {"__shell_bytes__": <index into the value's byte arrays>}.
inline constexpr std::string_view kBytesKey = "__shell_bytes__";
// User messages between the backend and its web-process helper.
inline constexpr std::string_view kCallMessage = "shell-call";    // page → native: (document address, text)
inline constexpr std::string_view kBodyMessage = "shell-body";    // native → page: (token, text)
inline constexpr std::string_view kDropMessage = "shell-drop";    // native → page: (token)

// A page-bound answer or event above this size of JSON text, or holding raw bytes, goes as a body.
inline constexpr std::size_t kBodyThreshold = 1 << 20;
// Page-bound byte arrays of at least this many bytes travel raw; shorter ones stay numbers in the JSON.
inline constexpr std::size_t kRawBytesMin = 4096;

}  // namespace shell::bridge
