#pragma once
// Loads the web-platform-tests JSON files. They hold lone UTF-16 surrogates in "\u" escapes, which a URL
// receives as U+FFFD (USVString conversion); nlohmann::json refuses them, so they are replaced first.
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace wpt {

inline std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto hex4 = [&](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    long u = hex4(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      long low = hex4(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 2);  // any other escape, kept whole so "\\u" stays literal
      ++i;
    }
  }
  return out;
}

inline nlohmann::json load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream s;
  s << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(s.str()));
}

}  // namespace wpt
