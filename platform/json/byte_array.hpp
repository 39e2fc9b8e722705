#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/executor.hpp"

namespace platform::json {

// Bytes cross to pages as a JSON array of numbers 0-255. These write that array ("[1,2,255]") exactly sized,
// so a 64 MiB body costs its text once and no growth copies.
std::size_t byte_array_json_size(std::span<const std::uint8_t> bytes);
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);
std::string byte_array_json(std::span<const std::uint8_t> bytes);

// The same array for bytes that arrive in pieces, between a text before and after it ("[200," ... "]"). Each
// piece is written as it comes, so the bytes are never held whole; a large array is written in blocks on the
// executor's threads while more bytes arrive, into one string set aside at the start. One thread at a time calls
// append and finish, which may be one of the executor's own: whenever the writer has to wait for blocks, it writes
// those still queued itself, so it never waits for a task that cannot start.
class ByteArrayWriter {
 public:
  // expected: the number of bytes announced, if known. Room for their text is then set aside at once, and from
  // 1 MiB on blocks go to the executor from the first byte; a wrong number costs time, never the text. Without
  // an executor everything is written on the calling thread. The executor must outlive the writer's tasks.
  ByteArrayWriter(std::string_view before, std::optional<std::size_t> expected, Executor* executor = nullptr);
  ~ByteArrayWriter();  // unfinished, the text is dropped once blocks still being written are done
  ByteArrayWriter(ByteArrayWriter&&) noexcept;
  ByteArrayWriter& operator=(ByteArrayWriter&&) noexcept;

  void append(std::span<const std::uint8_t> bytes);
  // Closes the array, adds after and hands over the whole text once every piece is written: before finish
  // returns, or on the executor's thread that writes the last block, so done must be quick and must not throw.
  // Nothing may follow.
  void finish(std::string_view after, std::move_only_function<void(std::string)> done);

  struct Shared;  // what the executor's tasks share with the writer

 private:
  void grow(std::size_t room);
  void take_block();
  void send_block();
  std::size_t room() const;

  std::shared_ptr<Shared> shared_;
  Executor* executor_ = nullptr;
  std::size_t end_ = 0;    // the text so far ends here (blocks may still be written before it)
  std::size_t total_ = 0;  // bytes taken
  bool blocks_ = false;    // pieces gather in blocks for the executor, else they are written at once
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t fill_ = 0;          // bytes in block_
  std::size_t block_text_ = 0;    // the text size of those bytes
  std::size_t blocks_made_ = 0;
};

}  // namespace platform::json
