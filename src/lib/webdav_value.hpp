#pragma once
// A WebDAV result as the page receives it: [status, body], the body's bytes raw beside the text.
#include "shell/core/page_value.hpp"
#include "src/lib/webdav.hpp"

namespace vorlix_lib {

// [status,[n,…]] as the page sees it, built without writing the body out as numbers.
shell::PageValue webdav_result_value(WebdavResult result);

}  // namespace vorlix_lib
