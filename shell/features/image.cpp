// The page feature "image": images made from RGBA bytes, encoded bytes or a file, held by resource id.
#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "shell/core/path.hpp"
#include "shell/features/feature_args.hpp"
#include "shell/features/features.hpp"
#include "shell/features/image_decode.hpp"

namespace shell::features {
namespace {

namespace stdfs = std::filesystem;

// Encoded images larger than this are refused before decoding.
constexpr std::size_t kMaxEncoded = 32u << 20;

// Pages may name only files inside the application's own folders: the image's pixels go back to the page, so an
// open path would let it read any picture of the user's.
Result<stdfs::path> admitted_path(const AppHandle& app, const std::string& text) {
  std::error_code ec;
  // weakly_canonical resolves ".." and symlinks in the existing part of the path before the
  // comparison, so "cfg/../../x" cannot pass as lying inside cfg.
  const stdfs::path path = stdfs::weakly_canonical(stdfs::path(text), ec);
  if (ec || !path.is_absolute()) return fail(fmt::format("the path {} is not an absolute path", text));
  const PathResolver& resolver = app.path();
  for (auto dir : {resolver.app_config_dir(), resolver.app_local_data_dir(), resolver.app_cache_dir()}) {
    if (!dir) continue;
    // Each folder is canonicalised the same way so both sides compare alike; folders the resolver
    // lacks, or that cannot be resolved, are skipped.
    const stdfs::path base = stdfs::weakly_canonical(*dir, ec);
    if (ec) continue;
    auto rel = path.lexically_relative(base);
    // A path inside base gives a relative path that does not start with "..". For base /a and path
    // /a/b/c.png, rel is b/c.png; the base itself gives ".", which also passes.
    if (!rel.empty() && *rel.begin() != "..") return path;
  }
  return fail(fmt::format("the path {} lies outside the application's folders", text));
}

Result<std::vector<std::uint8_t>> read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot open {}", path.string()));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end is expected, so only bad() counts as a read error.
  if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
  return bytes;
}

void answer_new(Invoke& call, Result<Image> image) {
  if (rejected(call, image)) return;
  const std::uint32_t id = add_resource(call, std::make_shared<Image>(std::move(*image)));
  // add_resource gives 0 once the page holds kFeatureResourceLimit resources.
  if (id == 0) return call.reject(ResourceTable::limit_text());
  call.resolve(std::uint64_t{id});
}

class ImageFeature final : public Plugin {
 public:
  std::string_view name() const override { return "image"; }

  bool invoke(std::string_view command, Invoke& call) override {
    auto& a = call.args();
    if (command == "new") {
      auto rgba = a.bytes("rgba");
      if (rejected(call, rgba)) return true;
      auto width = a.unsigned_integer("width");
      if (rejected(call, width)) return true;
      auto height = a.unsigned_integer("height");
      if (rejected(call, height)) return true;
      // Each side is bounded by 65535 before the product is formed, which keeps width*height*4
      // below 2^34. Example: 2x3 needs exactly 24 bytes.
      if (*width == 0 || *height == 0 || *width > 65535 || *height > 65535 || rgba->size() != *width * *height * 4) {
        call.reject(fmt::format("{} bytes are not a {}x{} RGBA image", rgba->size(), *width, *height));
        return true;
      }
      answer_new(call,
                 Image{std::move(*rgba), static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)});
      return true;
    }
    if (command == "from_bytes") {
      auto bytes = a.bytes("bytes");
      if (rejected(call, bytes)) return true;
      // The size is checked before decode_image ever sees the bytes.
      if (bytes->size() > kMaxEncoded) {
        call.reject("the image data is larger than 32 MiB");
        return true;
      }
      answer_new(call, decode_image(*bytes));
      return true;
    }
    if (command == "from_path") {
      auto text = a.text("path");
      if (rejected(call, text)) return true;
      auto path = admitted_path(call.app(), *text);
      if (rejected(call, path)) return true;
      auto bytes = read_file(*path);
      if (rejected(call, bytes)) return true;
      answer_new(call, decode_image(*bytes));
      return true;
    }
    // Both commands read an existing image by id: rgba answers with the raw bytes, size with JSON.
    if (command == "rgba" || command == "size") {
      auto id = rid(call, "rid");
      if (rejected(call, id)) return true;
      auto image = resource<Image>(call, *id);
      if (rejected(call, image)) return true;
      if (command == "rgba") {
        call.resolve_bytes((*image)->rgba);
      } else {
        call.resolve_json(fmt::format(R"({{"width":{},"height":{}}})", (*image)->width, (*image)->height));
      }
      return true;
    }
    // False tells the caller the command is not this feature's.
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> image_feature() { return std::make_unique<ImageFeature>(); }

}  // namespace shell::features
