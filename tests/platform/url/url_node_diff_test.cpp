// Differential test: the same generated addresses parsed by Node's URL and by ours must agree on failure,
// href, host, hostname and origin. Two faults of Node 20's parser (ada 2.9) are counted apart, each checked to
// be exactly that fault:
// - a relative reference holding a '#' anywhere is accepted against a base with an opaque path ("../x#y"
//   against "sc:sd"), where the standard fails everything but a reference that begins with '#';
// - a non-special URL whose path a final ".." empties loses its "/" ("foo://h/.." gives "foo://h"), where the
//   standard's double-dot step leaves one empty segment.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url/host.hpp"
#include "platform/url/url.hpp"

namespace {

struct PipeClose {
  void operator()(FILE* f) const { pclose(f); }
};

std::vector<nlohmann::json> node_results(int count, unsigned seed) {
  std::string command =
      std::string("'" NODE_EXECUTABLE "' '" NODE_URLS_SCRIPT "' ") + std::to_string(count) + " " + std::to_string(seed);
  std::unique_ptr<FILE, PipeClose> pipe(popen(command.c_str(), "r"));
  std::vector<nlohmann::json> lines;
  if (!pipe) return lines;
  std::string line;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe.get())) {
    line += chunk;
    if (line.back() != '\n') continue;
    lines.push_back(nlohmann::json::parse(line));
    line.clear();
  }
  return lines;
}

TEST(UrlNodeDiff, GeneratedAddressesAgreeWithNode) {
  if (std::string(NODE_EXECUTABLE).empty()) GTEST_SKIP() << "node not found";
  std::vector<std::string> differences;
  std::size_t total = 0, failures = 0, node_opaque_base = 0, node_lost_slash = 0;
  for (unsigned seed : {20240917u, 7u}) {
    auto lines = node_results(3000, seed);
    ASSERT_EQ(lines.size(), 3000u) << "node did not answer every input";
    for (const auto& line : lines) {
      ++total;
      const std::string input = line["input"];
      std::optional<platform::url::Url> base;
      std::string context = nlohmann::json(input).dump();
      if (line.contains("base")) {
        context += " against " + line["base"].dump();
        auto b = platform::url::parse(line["base"].get<std::string>());
        ASSERT_TRUE(b) << line["base"];
        base = std::move(*b);
      }
      auto ours = platform::url::parse(input, base ? &*base : nullptr);
      // The fast path for common absolute addresses must agree with the state machine.
      auto slow = platform::url::detail::parse_without_fast_path(input, base ? &*base : nullptr);
      if (ours.has_value() != slow.has_value() || (ours && ours->href() != slow->href())) {
        differences.push_back(context + ": fast path and state machine disagree");
      }
      if (!line.contains("href")) {
        ++failures;
        if (ours) differences.push_back(context + ": node refuses, we give " + std::string(ours->href()));
        continue;
      }
      if (!ours && base && base->has_opaque_path() && input.find('#') != std::string::npos &&
          ours.error() == "relative URL without a base") {
        ++node_opaque_base;
        continue;
      }
      if (!ours) {
        differences.push_back(context + ": we refuse (" + ours.error() + "), node gives " + line["href"].dump());
        continue;
      }
      auto check = [&](const char* what, const std::string& got) {
        if (got != line[what].get<std::string>()) {
          differences.push_back(context + ": " + what + " " + nlohmann::json(got).dump() + ", node " +
                                line[what].dump());
        }
      };
      std::string href(ours->href());
      if (!ours->is_special() && ours->pathname() == "/" && href != line["href"] &&
          href.substr(0, ours->pathname().data() - ours->href().data()) +
                  href.substr(ours->pathname().data() - ours->href().data() + 1) ==
              line["href"]) {
        ++node_lost_slash;
        continue;
      }
      check("href", href);
      check("host", ours->host_with_port());
      check("hostname", std::string(ours->host()));
      check("origin", ours->origin());
    }
  }
  std::string report;
  for (const auto& d : differences) report += d + "\n";
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences in " << total << " addresses:\n" << report;
  std::printf(
      "%zu addresses compared with node: %zu refused by it, %zu differences; node faults: %zu '#' against "
      "an opaque base, %zu lost '/'\n",
      total, failures, differences.size(), node_opaque_base, node_lost_slash);
}

}  // namespace
