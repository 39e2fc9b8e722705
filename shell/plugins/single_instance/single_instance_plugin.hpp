#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/app.hpp"

namespace shell::plugins {

// Called on the main thread with a later start's arguments (its own path first) and working directory.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// Keeps one running instance per user: a later start hands its arguments to the running one over a Unix-domain
// socket in the user's private runtime folder and ends with exit code 0. Only peers of the same user are heard.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback);

}  // namespace shell::plugins
