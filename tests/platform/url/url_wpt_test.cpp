// Every entry of the web-platform-tests URL parsing data: failures must fail, the rest must give each
// component exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/url/host.hpp"
#include "platform/url/url.hpp"
#include "tests/platform/url/wpt_json.hpp"

namespace {

using platform::url::Url;

struct Outcome {
  std::size_t checked = 0;
  std::vector<std::string> mismatches;
};

std::string component(const Url& u, const std::string& key) {
  if (key == "href") return std::string(u.href());
  if (key == "protocol") return u.protocol();
  if (key == "username") return std::string(u.username());
  if (key == "password") return std::string(u.password());
  if (key == "host") return u.host_with_port();
  if (key == "hostname") return std::string(u.host());
  if (key == "port") return u.port() ? std::to_string(*u.port()) : "";
  if (key == "pathname") return std::string(u.pathname());
  if (key == "search") return std::string(u.search());
  if (key == "hash") return std::string(u.hash());
  if (key == "origin") return u.origin();
  return "?";
}

TEST(UrlWpt, EveryEntryOfUrlTestData) {
  const nlohmann::json data = wpt::load(URL_TEST_DATA "/urltestdata.json");
  ASSERT_TRUE(data.is_array()) << "missing " URL_TEST_DATA "/urltestdata.json";
  Outcome out;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // comments
    ++out.checked;
    const std::string input = entry["input"];
    std::string context = "input " + nlohmann::json(input).dump();
    std::optional<Url> base;
    if (entry.contains("base") && entry["base"].is_string()) {
      context += " base " + entry["base"].dump();
      auto b = platform::url::parse(entry["base"].get<std::string>());
      if (!b) {
        if (!entry.value("failure", false)) out.mismatches.push_back(context + ": base does not parse");
        continue;
      }
      base = std::move(*b);
    }
    auto parsed = platform::url::parse(input, base ? &*base : nullptr);
    auto slow = platform::url::detail::parse_without_fast_path(input, base ? &*base : nullptr);
    if (parsed.has_value() != slow.has_value() || (parsed && parsed->href() != slow->href())) {
      out.mismatches.push_back(context + ": fast path and state machine disagree");
    }
    if (entry.value("failure", false)) {
      if (parsed)
        out.mismatches.push_back(context + ": parsed as " + std::string(parsed->href()) + ", expected failure");
      continue;
    }
    if (!parsed) {
      out.mismatches.push_back(context + ": failed (" + parsed.error() + "), expected " + entry["href"].dump());
      continue;
    }
    for (const char* key : {"href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
                            "search", "hash", "origin"}) {
      if (!entry.contains(key)) continue;
      const std::string expected = entry[key];
      const std::string got = component(*parsed, key);
      if (got != expected) {
        out.mismatches.push_back(context + ": " + key + " " + nlohmann::json(got).dump() + ", expected " +
                                 nlohmann::json(expected).dump());
      }
    }
  }
  std::string report;
  for (const auto& m : out.mismatches) report += m + "\n";
  EXPECT_TRUE(out.mismatches.empty()) << out.mismatches.size() << " of " << out.checked << " entries differ:\n"
                                      << report;
  std::printf("urltestdata.json: %zu entries checked, %zu mismatches\n", out.checked, out.mismatches.size());
}

}  // namespace
