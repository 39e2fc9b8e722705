/*
 * Packs a WebDAV result as a page value: the status in the text, the body as raw bytes.
 */
#include "src/lib/webdav_value.hpp"

#include <string>
#include <utility>

#include "shell/bridge/byte_refs.hpp"

namespace vorlix_lib {

shell::PageValue webdav_result_value(WebdavResult result) {
  shell::PageValue value;
  // Reference 0 is the body's slot.
  value.json = '[' + std::to_string(result.status) + ',' + shell::bridge::bytes_reference(0) + ']';
  value.bytes.push_back(std::move(result.body));
  return value;
}

}  // namespace vorlix_lib
