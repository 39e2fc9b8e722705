/*
 * Carries out the "fs" page commands. invoke() claims the ten names in kCommands and moves each
 * call into a runtime task, which builds a Context and dispatches through run(). Every path
 * argument goes through check_file_scope, using the State that initialize() fills in and all tasks
 * share: the capability scope, the picked-path scope, the path resolver and a scope cache. open
 * and read_text_file_lines put an OpenFile or LineReader into the application's per-page resource
 * table and answer with its id. write and read_text_file_lines_next look that id up again.
 */
#include "shell/plugins/fs/fs_plugin.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/files/files.hpp"
#include "platform/json/json_text.hpp"
#include "platform/text/utf8.hpp"
#include "shell/core/access.hpp"
#include "shell/core/args.hpp"
#include "shell/core/option_args.hpp"
#include "shell/core/runtime.hpp"

namespace shell::plugins {

using Options = OptionArgs;  // the "options" argument
namespace stdfs = std::filesystem;
using platform::files::os_error_text;
using platform::files::write_all;

// Shared through a shared_ptr by the plug-in and every spawned task. initialize() sets the three
// pointers before any command can run, and check_file_scope gets the cache by pointer. scope is
// null when the context has no authority.
struct FsPlugin::State {
  const Json* scope = nullptr;
  fs::PickedPathScope* picked = nullptr;
  const PathResolver* resolver = nullptr;
  fs::CapabilityScopeCache cache;
};

namespace {

// The error text of open, read_text_file_lines and write_file when the file itself cannot be
// opened.
std::string open_failure(const std::filesystem::path& path, std::string_view why) {
  return fmt::format("failed to open file at path: {} with error: {}", path.string(), why);
}

// invoke() claims exactly these names. Each one also needs a branch in run(), or its call is
// spawned but gets no answer there.
constexpr std::array<std::string_view, 10> kCommands = {
    "exists",
    "mkdir",
    "open",
    "read_dir",
    "read_file",
    "read_text_file",
    "read_text_file_lines",
    "read_text_file_lines_next",
    "write",
    "write_file",
};

// ---- resources ------------------------------------------------------------------------------------------------

struct Fd {
  // Owns one descriptor, closed on destruction; -1 means none. Copying is deleted so the
  // descriptor is closed once, and with no move either, an Fd stays where it was built.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A file opened by "open"; writes through it are serialised.
struct OpenFile {
  // Made by open_file and kept in the resource table. write() holds the mutex for its whole
  // write_all, so two writes to the same id never interleave.
  explicit OpenFile(int fd) : file(fd) {}
  Fd file;
  std::mutex mutex;
};

// A text file read line by line.
struct LineReader {
  explicit LineReader(int fd) : file(fd) {}
  Fd file;
  std::mutex mutex;
  std::string buffer;
  // Bytes before start belong to lines already returned; they are erased only when more data has
  // to be read.
  std::size_t start = 0;  // of the next line in buffer
  // Set once read() returns 0. From then on the buffer is only drained.
  bool at_end = false;

  // The next line without its "\n" or "\r\n"; nothing at the end of the file.
  Result<std::optional<std::string>> next() {
    // Calls for the same id can run at once in separate runtime tasks.
    std::lock_guard lock(mutex);
    for (;;) {
      // Take buffer "a\r\nb" at end of file. The first call finds '\n' at 2, cuts "a\r", strips
      // the '\r' and sets start to 3. The second finds no newline, so it returns the rest "b" and
      // sets start to 4. The third returns nothing. A file ending in "\n" therefore gives no final
      // empty line. A lone '\r' on the last line is kept, because it is stripped only before a
      // '\n'.
      const auto newline = buffer.find('\n', start);
      if (newline != std::string::npos || at_end) {
        if (newline == std::string::npos && start == buffer.size()) return std::optional<std::string>();
        const std::size_t end = newline == std::string::npos ? buffer.size() : newline;
        std::string line = buffer.substr(start, end - start);
        start = newline == std::string::npos ? buffer.size() : newline + 1;
        if (newline != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      // Drops the returned lines so the buffer holds only the unfinished one. A line longer than a
      // chunk takes several reads.
      buffer.erase(0, start);
      start = 0;
      char chunk[65536];
      const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
      if (n < 0) {
        // An interrupted read is simply retried.
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      // After end of file the loop comes round once more and returns the remaining text, or
      // nothing.
      if (n == 0) at_end = true;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

// ---- answers --------------------------------------------------------------------------------------------------

// ---- the commands ---------------------------------------------------------------------------------------------

struct Context {
  // References into run()'s frame, which outlives the Context. args reads the arguments from the
  // call's body.
  FsPlugin::State& state;
  const std::string& command;
  Invoke& call;
  ArgReader args;

  Context(FsPlugin::State& s, const std::string& name, Invoke& c)
      : state(s), command(name), call(c), args(name, c.body()) {}

  // The "path" argument through the scope check, for commands whose options say nothing else.
  Result<stdfs::path> checked_path() {
    auto options = Options::read(command, args);
    if (!options) return fail(options.error());
    return checked_path(*options);
  }

  // The "path" argument with its options, through the scope check.
  Result<stdfs::path> checked_path(const Options& options) {
    auto text = args.text("path");
    if (!text) return fail(text.error());
    // baseDir is capped at UINT16_MAX. When it is absent, check_file_scope gets an empty value.
    auto base = options.number("baseDir", UINT16_MAX);
    if (!base) return fail(base.error());
    // state.picked is non-null here, because invoke() rejects the call before spawning when it is
    // null.
    return fs::check_file_scope(command, *text, *base, state.scope, *state.picked, *state.resolver, &state.cache);
  }
};

// How open and write_file make a missing file: "create", "createNew" and "mode", read in this order.
struct Creation {
  // Each field is empty when its option is absent, so callers choose their own defaults: open
  // creates nothing unless asked, while write_file creates by default.
  std::optional<bool> create;
  std::optional<bool> create_new;
  std::optional<std::uint64_t> mode;
};

// The first option that fails to parse decides the error; later ones are not read.
Result<Creation> creation(const Options& options) {
  auto create = options.flag("create");
  if (!create) return fail(create.error());
  auto create_new = options.flag("createNew");
  if (!create_new) return fail(create_new.error());
  auto mode = options.number("mode", 07777);
  if (!mode) return fail(mode.error());
  return Creation{*create, *create_new, *mode};
}

// stat() follows links, so a dangling link counts as missing. Any stat failure, including a
// permission error, answers false rather than rejecting.
void exists(Context& ctx) {
  auto path = ctx.checked_path();
  if (rejected(ctx.call, path)) return;
  struct stat st {};
  ctx.call.resolve(::stat(path->c_str(), &st) == 0);
}

// All options are read before the scope check, so a malformed option is reported even for a path
// outside the scope.
void make_directory(Context& ctx) {
  auto options = Options::read(ctx.command, ctx.args);
  if (rejected(ctx.call, options)) return;
  auto recursive = options->flag("recursive");
  if (rejected(ctx.call, recursive)) return;
  auto mode = options->number("mode", 07777);
  if (rejected(ctx.call, mode)) return;
  auto path = ctx.checked_path(*options);
  if (rejected(ctx.call, path)) return;
  // mode defaults to 0777, and mkdir() still applies the process umask.
  const auto perms = static_cast<mode_t>(mode->value_or(0777));
  const auto failed = [&](int e) {
    ctx.call.reject(
        fmt::format("failed to create directory at path: {} with error: {}", path->string(), os_error_text(e)));
  };
  // A plain mkdir fails when the folder already exists.
  if (!recursive->value_or(false)) {
    if (::mkdir(path->c_str(), perms) != 0) return failed(errno);
    return ctx.call.resolve_null();
  }
  // Every missing folder along the path; those that exist already are fine.
  stdfs::path partial;
  // For "/a/b" the parts are "/", "a" and "b". mkdir("/") fails with EEXIST, stat shows a folder,
  // and the loop goes on. A part that exists as a file fails with mkdir's own errno.
  for (const auto& part : *path) {
    partial /= part;
    if (::mkdir(partial.c_str(), perms) == 0) continue;
    // errno is saved first because the following stat() can overwrite it.
    const int e = errno;
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return failed(e);
  }
  ctx.call.resolve_null();
}

// Every option is parsed before the path is checked or the file is touched.
void open_file(Context& ctx) {
  auto options = Options::read(ctx.command, ctx.args);
  if (rejected(ctx.call, options)) return;
  auto read = options->flag("read");
  if (rejected(ctx.call, read)) return;
  auto write = options->flag("write");
  if (rejected(ctx.call, write)) return;
  auto append = options->flag("append");
  if (rejected(ctx.call, append)) return;
  auto truncate = options->flag("truncate");
  if (rejected(ctx.call, truncate)) return;
  auto made = creation(*options);
  if (rejected(ctx.call, made)) return;
  auto path = ctx.checked_path(*options);
  if (rejected(ctx.call, path)) return;

  // read defaults to true only when neither write nor append is given. {} opens read-only,
  // {write:true} write-only, and {write:true, read:true} read-write.
  const bool r = read->value_or(!write->value_or(false) && !append->value_or(false));
  const bool w = write->value_or(false), a = append->value_or(false);
  const bool t = truncate->value_or(false), c = made->create.value_or(false), cn = made->create_new.value_or(false);
  const auto refused = [&](std::string_view why) { ctx.call.reject(open_failure(*path, why)); };
  // create, createNew and truncate each need write or append access.
  if (!w && !a && (t || c || cn)) return refused("creating or truncating a file requires write or append access");
  // append with truncate is refused unless createNew is set. With createNew, truncate is ignored
  // below, since O_EXCL only ever opens a new file.
  if (a && t && !cn) return refused("creating or truncating a file requires write or append access");
  // Only an explicit read:false with no write or append reaches this.
  if (!r && !w && !a) return refused("Invalid argument (os error 22)");

  int flags = O_CLOEXEC;
  flags |= (w || a) ? (r ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (a) flags |= O_APPEND;
  // createNew overrides both create and truncate.
  if (cn) {
    flags |= O_CREAT | O_EXCL;
  } else {
    if (c) flags |= O_CREAT;
    if (t) flags |= O_TRUNC;
  }
  // mode defaults to 0666, is used only when the file is created, and is subject to the umask.
  const int fd = ::open(path->c_str(), flags, static_cast<mode_t>(made->mode.value_or(0666)));
  if (fd < 0) return refused(os_error_text(errno));
  // From here the OpenFile owns fd, so the descriptor is closed along with the last reference to
  // it. The entry belongs to the calling page.
  auto rid = ctx.call.app().resources().add(ctx.call.page(), std::make_shared<OpenFile>(fd));
  if (rejected(ctx.call, rid)) return;
  ctx.call.resolve(static_cast<std::uint64_t>(*rid));
}

// O_DIRECTORY makes a non-folder fail at open. On success fdopendir() takes over fd and closedir()
// closes it, so fd is closed by hand only when fdopendir failed.
void read_dir(Context& ctx) {
  auto path = ctx.checked_path();
  if (rejected(ctx.call, path)) return;
  const int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    return ctx.call.reject(
        fmt::format("failed to read directory at path: {} with error: {}", path->string(), os_error_text(e)));
  }
  // Builds the JSON array as text: one object per entry with name and three type flags.
  std::string out = "[";
  int e = 0;
  for (;;) {
    // readdir() tells its end from an error only through errno.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      e = errno;
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    // Some file systems report no type. fstatat() relative to the folder, without following links,
    // fills it in. Anything other than a folder, file or link gets all three flags false.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    // out is "[" until the first entry is written, so every later entry gets a comma in front.
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    // Names that are not valid UTF-8 are converted lossily, so two distinct names can come out as
    // the same text.
    platform::json::append_string(out, platform::text::lossy_utf8(name));
    // "}}" is fmt's escape for a literal "}", which closes the object. A link reports isDirectory
    // false even when it points at a folder.
    out += fmt::format(",\"isDirectory\":{},\"isFile\":{},\"isSymlink\":{}}}", type == DT_DIR, type == DT_REG,
                       type == DT_LNK);
  }
  ::closedir(dir);
  // An error part-way through the listing rejects the whole command and drops the entries already
  // collected.
  if (e != 0)
    return ctx.call.reject(
        fmt::format("failed to read directory at path: {} with error: {}", path->string(), os_error_text(e)));
  out += ']';
  ctx.call.resolve_json(std::move(out));
}

// Reads the whole file into memory and puts the path into the error text.
Result<std::vector<std::uint8_t>> read_whole(const stdfs::path& path) {
  auto data = platform::files::read_file(path);
  if (!data) return fail(fmt::format("failed to read file at path: {} with error: {}", path.string(), data.error()));
  return data;
}

void read_file(Context& ctx) {
  auto path = ctx.checked_path();
  if (rejected(ctx.call, path)) return;
  auto data = read_whole(*path);
  if (rejected(ctx.call, data)) return;
  ctx.call.resolve_bytes(std::move(*data));
}

void read_text_file(Context& ctx) {
  auto path = ctx.checked_path();
  if (rejected(ctx.call, path)) return;
  auto data = read_whole(*path);
  if (rejected(ctx.call, data)) return;
  const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  // Bytes that are not valid UTF-8 are replaced rather than rejected.
  ctx.call.resolve_string(platform::text::lossy_utf8(text));
}

// Only opens the file. Reading starts with the first read_text_file_lines_next.
void read_text_file_lines(Context& ctx) {
  auto path = ctx.checked_path();
  if (rejected(ctx.call, path)) return;
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ctx.call.reject(open_failure(*path, os_error_text(errno)));
  auto rid = ctx.call.app().resources().add(ctx.call.page(), std::make_shared<LineReader>(fd));
  if (rejected(ctx.call, rid)) return;
  ctx.call.resolve(static_cast<std::uint64_t>(*rid));
}

// The "rid" argument, as a table entry of type T.
template <class T>
Result<std::shared_ptr<T>> resource(Context& ctx) {
  // Ids above UINT32_MAX can never be in the table and are reported as invalid. The lookup is made
  // with the calling page, so it finds only entries stored for that page.
  auto rid = ctx.args.unsigned_integer("rid");
  if (!rid) return fail(rid.error());
  std::shared_ptr<T> found;
  if (*rid <= UINT32_MAX)
    found = ctx.call.app().resources().template get<T>(ctx.call.page(), static_cast<std::uint32_t>(*rid));
  if (!found) return fail("resource id is invalid");
  return found;
}

void read_text_file_lines_next(Context& ctx) {
  auto reader = resource<LineReader>(ctx);
  if (rejected(ctx.call, reader)) return;
  auto line = (*reader)->next();
  if (rejected(ctx.call, line)) return;
  // Answers a [line, done] pair, with [null,true] at end of file. The reader stays in the table.
  if (!*line) return ctx.call.resolve_json("[null,true]");
  std::string out = "[";
  platform::json::append_string(out, platform::text::lossy_utf8(**line));
  out += ",false]";
  ctx.call.resolve_json(std::move(out));
}

void write(Context& ctx) {
  auto file = resource<OpenFile>(ctx);
  if (rejected(ctx.call, file)) return;
  auto data = ctx.args.bytes("data");
  if (rejected(ctx.call, data)) return;
  // The lock is held until write_all returns, so concurrent writes through the same id never
  // interleave.
  std::lock_guard lock((*file)->mutex);
  auto written = write_all((*file)->file.fd, *data);
  if (rejected(ctx.call, written)) return;
  // Answers the full length, since write_all either writes everything or fails.
  ctx.call.resolve(static_cast<std::uint64_t>(data->size()));
}

void write_file(Context& ctx) {
  auto options = Options::read(ctx.command, ctx.args);
  if (rejected(ctx.call, options)) return;
  auto append = options->flag("append");
  if (rejected(ctx.call, append)) return;
  auto made = creation(*options);
  if (rejected(ctx.call, made)) return;
  auto data = ctx.args.bytes("data");
  if (rejected(ctx.call, data)) return;
  auto path = ctx.checked_path(*options);
  if (rejected(ctx.call, path)) return;
  // Without append the file is truncated. The create option defaults to true here, unlike open.
  int flags = O_WRONLY | O_CLOEXEC | (append->value_or(false) ? O_APPEND : O_TRUNC);
  if (made->create_new.value_or(false)) flags |= O_CREAT | O_EXCL;
  else if (made->create.value_or(true)) flags |= O_CREAT;
  // Fd closes the descriptor on every return below.
  const Fd file(::open(path->c_str(), flags, static_cast<mode_t>(made->mode.value_or(0666))));
  if (file.fd < 0) return ctx.call.reject(open_failure(*path, os_error_text(errno)));
  if (auto written = write_all(file.fd, *data); !written)
    return ctx.call.reject(
        fmt::format("failed to write file at path: {} with error: {}", path->string(), written.error()));
  ctx.call.resolve_null();
}

// Names are matched exactly as kCommands lists them.
void run(FsPlugin::State& state, const std::string& command, Invoke& call) {
  Context ctx(state, command, call);
  if (command == "exists") return exists(ctx);
  if (command == "mkdir") return make_directory(ctx);
  if (command == "open") return open_file(ctx);
  if (command == "read_dir") return read_dir(ctx);
  if (command == "read_file") return read_file(ctx);
  if (command == "read_text_file") return read_text_file(ctx);
  if (command == "read_text_file_lines") return read_text_file_lines(ctx);
  if (command == "read_text_file_lines_next") return read_text_file_lines_next(ctx);
  if (command == "write") return write(ctx);
  if (command == "write_file") return write_file(ctx);
}

}  // namespace

// The State exists from construction, so state_ is never null, but its pointers stay null until
// initialize().
FsPlugin::FsPlugin() : state_(std::make_shared<State>()) {}
FsPlugin::~FsPlugin() = default;

Result<void> FsPlugin::initialize(const AppHandle& app, const Json*) {
  // Another plug-in may have made the state first; the first one stays and both use it.
  app.manage<fs::PickedPathScope>();
  state_->picked = app.state<fs::PickedPathScope>();
  const auto& authority = app.context().authority;
  // Without an authority, the capability scope stays null.
  state_->scope = authority ? authority->plugin_scope("fs") : nullptr;
  // Points at the application's resolver, which must outlive every task.
  state_->resolver = &app.path();
  return {};
}

fs::PickedPathScope* FsPlugin::picked() const { return state_->picked; }

// Returns false for names outside kCommands. true means the call was taken: it is rejected here,
// or answered by the spawned task. The task holds its own reference to the State and its own copy
// of the name.
bool FsPlugin::invoke(std::string_view command, Invoke& call) {
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return false;
  if (!state_->picked) {
    call.reject("the fs plug-in was not initialised");
    return true;
  }
  // `command` refers into the call, which moves into the task.
  call.app().runtime().spawn(
      [state = state_, name = std::string(command), call = std::move(call)]() mutable { run(*state, name, call); });
  return true;
}

std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace shell::plugins
