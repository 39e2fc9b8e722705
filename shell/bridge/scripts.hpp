#pragma once
// The scripts a backend injects into every page's top frame.
#include <string_view>

namespace shell {

// window.__SHELL__ for the page's main world: invoke, listen, once, emit, emitTo, and the settle/deliver
// functions that native script evaluation calls.
std::string_view bridge_script();

// The isolated-world relay that carries the bridge's texts to the native "shell" message handler.
std::string_view relay_script();

}  // namespace shell
