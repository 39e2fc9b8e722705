#pragma once
#include "platform/base/result.hpp"

namespace shell {
using platform::fail;
using platform::Result;
}  // namespace shell
