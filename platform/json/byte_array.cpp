#include "platform/json/byte_array.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/large_buffer.hpp"

namespace platform::json {
namespace {

// For each value its decimal digits and a comma, in the low four bytes as they lie in memory, and their number
// above: one load gives both.
constexpr std::array<std::uint64_t, 256> make_table() {
  std::array<std::uint64_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    std::array<char, 4> text{};
    std::size_t n = 0;
    if (v >= 100) text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) text[n++] = static_cast<char>('0' + v / 10 % 10);
    text[n++] = static_cast<char>('0' + v % 10);
    text[n++] = ',';
    t[static_cast<std::size_t>(v)] = std::bit_cast<std::uint32_t>(text) | std::uint64_t{n} << 32;
  }
  return t;
}

constexpr auto kTable = make_table();

// The size of "n," for every byte: two characters, one more from 10 and one more from 100. This runs on the
// thread that receives the bytes, so where it can it takes sixteen at a time.
std::size_t items_size(std::span<const std::uint8_t> bytes) {
  std::size_t size = 2 * bytes.size();
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
#if defined(__SSE2__) && defined(__x86_64__)
  // A byte is at least 10 where max(byte, 10) is the byte; each such lane adds one to its counter, and the
  // counters are summed before they can overflow.
  const __m128i ten = _mm_set1_epi8(10);
  const __m128i hundred = _mm_set1_epi8(100);
  while (end - p >= 16) {
    const std::size_t rounds = std::min<std::size_t>(static_cast<std::size_t>(end - p) / 16, 127);
    __m128i counts = _mm_setzero_si128();
    for (std::size_t i = 0; i < rounds; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(v, ten), v));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(v, hundred), v));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    size += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < end; ++p) size += (*p >= 10) + (*p >= 100);
  return size;
}

// Writes "n," for every byte and answers the end. Copying all four bytes is cheaper than a variable-length copy;
// the spare ones are overwritten next. The last entry is copied exactly, so nothing past the end is touched:
// the text after it may be another thread's.
char* write_items(char* p, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return p;
  for (std::uint8_t b : bytes.first(bytes.size() - 1)) {
    const std::uint64_t entry = kTable[b];
    const auto text = static_cast<std::uint32_t>(entry);
    std::memcpy(p, &text, 4);
    p += entry >> 32;
  }
  const std::uint64_t last = kTable[bytes.back()];
  const auto text = static_cast<std::uint32_t>(last);
  std::memcpy(p, &text, last >> 32);
  return p + (last >> 32);
}

constexpr std::size_t kBlock = std::size_t{256} << 10;  // what a task writes at a time
// Smaller arrays are written at once: handing them over costs more than it saves.
constexpr std::size_t kParallelFrom = std::size_t{1} << 20;

// Sets the size to exactly that, without writing: resize_and_overwrite's op names the size itself, since
// libstdc++ 12 hands it the capacity rather than the size asked for.
void resize_unwritten(std::string& text, std::size_t size) {
  text.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
}

// A block whose text has its place: written by whichever thread takes it first.
struct Block {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  char* out = nullptr;
  std::size_t text_size = 0;
};

}  // namespace

struct ByteArrayWriter::Shared {
  std::string text;  // its size is the room set aside; what is written ends at end_ (the writer's)
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<Block> queued;  // handed over, taken by no thread yet
  std::vector<std::unique_ptr<std::uint8_t[]>> free_blocks;
  std::size_t in_flight = 0;  // queued or being written
  bool finished = false;
  bool dropped = false;
  std::size_t end = 0;
  bool any = false;
  std::string after;
  std::move_only_function<void(std::string)> done;

  // Once every piece is in: the last comma becomes the closing bracket.
  void complete() {
    text.resize(end);
    if (any) text.back() = ']';
    else text += ']';
    text += after;
    auto answer = std::move(done);
    answer(std::move(text));
  }

  // Writes one queued block, if any is left; false when none was. What an executor's task does, and what a
  // waiting writer does instead of waiting for tasks that may not start.
  bool write_one() {
    Block block;
    {
      std::lock_guard lock(mutex);
      if (queued.empty()) return false;
      block = std::move(queued.front());
      queued.pop_front();
    }
    platform::map_for_writing(block.out, block.text_size);
    write_items(block.out, {block.bytes.get(), block.size});
    bool last;
    {
      std::lock_guard lock(mutex);
      free_blocks.push_back(std::move(block.bytes));
      --in_flight;
      last = finished && in_flight == 0;
    }
    idle.notify_all();
    if (last) complete();
    return true;
  }

  // Until no block is queued or being written: the queued ones are written here, so the wait is only for blocks
  // that other threads are writing now.
  void wait_idle() {
    while (write_one()) {
    }
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return in_flight == 0; });
  }

  // Blocks not yet taken are never written; those being written end on their own.
  void drop() {
    std::lock_guard lock(mutex);
    dropped = true;
    in_flight -= queued.size();
    queued.clear();
  }
};

std::size_t byte_array_json_size(std::span<const std::uint8_t> bytes) {
  // "[" + sum of "n," - the last comma + "]"
  return bytes.empty() ? 2 : items_size(bytes) + 1;
}

void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  const std::size_t size = start + byte_array_json_size(bytes);
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    char* p = data + start;
    *p++ = '[';
    p = write_items(p, bytes);
    if (!bytes.empty()) --p;  // the last comma
    *p = ']';
    return size;
  });
}

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_byte_array(out, bytes);
  return out;
}

ByteArrayWriter::ByteArrayWriter(std::string_view before, std::optional<std::size_t> expected, Executor* executor)
    : shared_(std::make_shared<Shared>()), executor_(executor && executor->concurrency() > 0 ? executor : nullptr) {
  // At most four characters a byte; the room is only address space until it is written.
  constexpr std::size_t kSlack = 64;
  std::size_t room = before.size() + kSlack + 4096;
  if (expected && *expected < std::numeric_limits<std::size_t>::max() / 8) {
    try {
      resize_unwritten(shared_->text, before.size() + kSlack + 4 * *expected);
      room = 0;
    } catch (...) {  // an announced size that cannot be had: grow as the bytes come
    }
  }
  if (room) resize_unwritten(shared_->text, room);
  std::memcpy(shared_->text.data(), before.data(), before.size());
  shared_->text[before.size()] = '[';
  end_ = before.size() + 1;
  blocks_ = expected && *expected >= kParallelFrom && executor_;
}

ByteArrayWriter::~ByteArrayWriter() {
  if (shared_) shared_->drop();
}

ByteArrayWriter::ByteArrayWriter(ByteArrayWriter&&) noexcept = default;
ByteArrayWriter& ByteArrayWriter::operator=(ByteArrayWriter&&) noexcept = default;

std::size_t ByteArrayWriter::room() const { return shared_->text.size(); }

// Only while no block is being written: the text may move.
void ByteArrayWriter::grow(std::size_t room) {
  shared_->wait_idle();
  std::string& text = shared_->text;
  text.resize(end_);
  resize_unwritten(text, room);
}

void ByteArrayWriter::take_block() {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->free_blocks.empty()) {
      block_ = std::move(shared_->free_blocks.back());
      shared_->free_blocks.pop_back();
      return;
    }
  }
  block_.reset(new std::uint8_t[kBlock]);
  std::lock_guard lock(shared_->mutex);
  shared_->free_blocks.reserve(++blocks_made_);  // so a block's hand-back never allocates
}

// The block's text gets its place now; a task of the executor writes it there, or this thread when enough are
// queued already.
void ByteArrayWriter::send_block() {
  if (end_ + block_text_ + 1 > room()) grow(std::max(2 * room(), end_ + block_text_ + 4 * kBlock));
  char* out = shared_->text.data() + end_;
  const std::size_t size = fill_;
  const std::size_t text_size = block_text_;
  end_ += text_size;
  fill_ = 0;
  block_text_ = 0;
  bool busy;
  {
    std::lock_guard lock(shared_->mutex);
    busy = shared_->in_flight >= 2 * std::size_t{executor_->concurrency()};
    if (!busy) {
      ++shared_->in_flight;
      shared_->queued.push_back(Block{std::move(block_), size, out, text_size});
    }
  }
  if (!busy) return executor_->post([shared = shared_] { shared->write_one(); });
  platform::map_for_writing(out, text_size);
  write_items(out, {block_.get(), size});
}

void ByteArrayWriter::append(std::span<const std::uint8_t> bytes) {
  if (!blocks_ && total_ + bytes.size() >= kParallelFrom && executor_) blocks_ = true;
  total_ += bytes.size();
  if (!blocks_) {
    if (end_ + 4 * bytes.size() + 1 > room()) grow(std::max(2 * room(), end_ + 4 * bytes.size() + 4096));
    end_ = static_cast<std::size_t>(write_items(shared_->text.data() + end_, bytes) - shared_->text.data());
    return;
  }
  while (!bytes.empty()) {
    if (!block_) take_block();
    const std::size_t n = std::min(kBlock - fill_, bytes.size());
    std::memcpy(block_.get() + fill_, bytes.data(), n);
    block_text_ += items_size(bytes.first(n));
    fill_ += n;
    bytes = bytes.subspan(n);
    if (fill_ == kBlock) send_block();
  }
}

void ByteArrayWriter::finish(std::string_view after, std::move_only_function<void(std::string)> done) {
  if (fill_ > 0) {  // the rest of a block: here, not worth a hand-over
    if (end_ + block_text_ + 1 > room()) grow(std::max(2 * room(), end_ + block_text_ + 4096));
    end_ = static_cast<std::size_t>(write_items(shared_->text.data() + end_, {block_.get(), fill_}) -
                                    shared_->text.data());
    fill_ = 0;
  }
  // The last steps run where the last block is written, where nothing may grow.
  if (end_ + 1 + after.size() > room()) grow(end_ + 1 + after.size());
  block_.reset();
  std::shared_ptr<Shared> shared = std::move(shared_);
  bool last;
  {
    std::lock_guard lock(shared->mutex);
    shared->end = end_;
    shared->any = total_ > 0;
    shared->after = after;
    shared->done = std::move(done);
    shared->finished = true;
    last = shared->in_flight == 0;
  }
  if (last) return shared->complete();
  // Blocks still queued are written here rather than waited for: whoever writes the last one completes.
  while (shared->write_one()) {
  }
}

}  // namespace platform::json
