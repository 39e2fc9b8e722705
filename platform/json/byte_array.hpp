#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::json {

// Bytes cross to pages as a JSON array of numbers 0-255. These write that array ("[1,2,255]") exactly sized,
// so a 64 MiB body costs its text once and no growth copies.
std::size_t byte_array_json_size(std::span<const std::uint8_t> bytes);
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);
std::string byte_array_json(std::span<const std::uint8_t> bytes);

// The same array for bytes that arrive in pieces, between a text before and after it ("[200," ... "]"). Each
// piece is written as it comes, so the bytes are never held whole; a large array is written by worker threads
// while more bytes arrive, into one string set aside at the start. One thread at a time calls append and finish.
class ByteArrayWriter {
 public:
  // expected: the number of bytes announced, if known. Room for their text is then set aside at once, and from
  // 1 MiB on the workers start with the first byte; a wrong number costs time, never the text.
  ByteArrayWriter(std::string_view before, std::optional<std::size_t> expected);
  ~ByteArrayWriter();  // unfinished, the text is dropped once workers still writing it are done
  ByteArrayWriter(ByteArrayWriter&&) noexcept;
  ByteArrayWriter& operator=(ByteArrayWriter&&) noexcept;

  void append(std::span<const std::uint8_t> bytes);
  // Closes the array, adds after and hands over the whole text once every piece is written: before finish
  // returns, or on the worker thread that writes the last piece, so done must be quick and must not throw.
  // Nothing may follow.
  void finish(std::string_view after, std::move_only_function<void(std::string)> done);

  struct Shared;  // what the workers share with the writer

 private:
  void grow(std::size_t room);
  void take_block();
  void send_block();
  std::size_t room() const;

  std::shared_ptr<Shared> shared_;
  std::size_t end_ = 0;    // the text so far ends here (workers may still be writing before it)
  std::size_t total_ = 0;  // bytes taken
  bool blocks_ = false;    // pieces gather in blocks for the workers, else they are written at once
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t fill_ = 0;          // bytes in block_
  std::size_t block_text_ = 0;    // the text size of those bytes
  std::size_t blocks_made_ = 0;
};

}  // namespace platform::json
