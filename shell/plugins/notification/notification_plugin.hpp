#pragma once
// "notification": desktop notifications through the freedesktop Notifications service (docs/notification.md):
// shown at once or at a time given, listed while active or pending, removed or cancelled, and clicks and actions
// sent to the pages that listen. Permission is always granted on this desktop; channels and action types belong
// to mobile systems and answer a neutral value.
#include <memory>

#include "shell/core/app.hpp"

namespace shell::plugins {

std::unique_ptr<Plugin> notification_plugin();

}  // namespace shell::plugins
