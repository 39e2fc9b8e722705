#pragma once
// An asynchronous HTTP client. All requests of the process share one event loop thread; each call gets a
// client of its own (no connection, cookie or cache outlives the call) and follows redirects itself, so the
// caller can vet every target before it is requested.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/url/url.hpp"

namespace platform::http {

struct Header {
  std::string name;
  std::string value;
};

// Takes the final response's body as it arrives, in place of Response::body. Both run on the loop thread, so they
// must be quick; a throw ends the call with kBodyError. head comes once, when the final head is in, with its status
// and the body length it announces (none when it names none or no body can follow); then piece with each part of
// the body, in order.
struct BodyReader {
  std::function<void(std::uint16_t status, std::optional<std::uint64_t> length)> head;
  std::function<void(std::span<const std::uint8_t> piece)> piece;
};

// Called with the address of each connection before it is made, 4 bytes for IPv4 and 16 for IPv6, on the loop
// thread: an error text refuses the connection, and the call ends with that text unless another address of the
// same name connects.
using ConnectCheck = std::function<std::optional<std::string>(std::span<const std::uint8_t> address)>;

struct Request {
  // Any RFC 9110 token, sent as given (letter case kept).
  std::string method;
  // Read by the WHATWG URL parser; http and https only.
  std::string url;
  // Sent as given, after "accept: */*". An empty value is sent as an empty header.
  std::vector<Header> headers;
  // A given body is sent with its Content-Length, also when empty; none sends no body at all.
  std::optional<std::vector<std::uint8_t>> body;
  // Empty: the body is collected into Response::body.
  BodyReader reader;
  // Empty: every address may be connected to.
  ConnectCheck connect_check;
};

struct Response {
  std::uint16_t status = 0;
  // The href of the request that this response answers (the last one after redirects).
  std::string url;
  std::vector<Header> headers;
  // As received: no content decoding. Empty when the request has a reader.
  std::vector<std::uint8_t> body;
};

// Settings for tests only; production code leaves them empty.
struct ClientOptions {
  // A PEM bundle trusted besides the system's roots.
  std::string extra_ca_file;
  // "host:port:addr:port" entries, as curl's --connect-to: connect there instead, keep the name for TLS.
  std::vector<std::string> connect_to;
  // Connections to loopback addresses (127.0.0.0/8, ::1) skip the request's connect check: how a test reaches
  // its own server.
  bool loopback_unchecked = false;
};

// Called with each redirect target before it is requested: an error text ends the call with that text.
using RedirectCheck = std::function<std::optional<std::string>(const url::Url& target)>;
using Done = std::move_only_function<void(Result<Response>)>;

// Error texts of send(); the two with an address carry " for url (<href>)".
inline constexpr const char* kInvalidMethod = "invalid HTTP method";
inline constexpr const char* kBuilderError = "builder error";
inline constexpr const char* kSendError = "error sending request";
inline constexpr const char* kRedirectError = "error following redirect";
inline constexpr const char* kBodyError = "error decoding response body";

// Sends the request and answers exactly once through done: every final status is a Response, none an error.
// A request that cannot be built is answered before send returns, on the calling thread; everything else on the
// loop thread, so done (and check) must be quick and must not throw: post the result to your own executor.
// Redirects (301, 302, 303, 307, 308 with a Location) are followed up to 10 in a row; 301-303 turn the method
// into GET (HEAD stays HEAD) and drop the body, 307 and 308 keep both; "authorization" is dropped once the
// host or port changes. No time-outs; TLS is checked against the system's roots.
void send(Request request, RedirectCheck check, Done done, const ClientOptions& options = {});

// True for a non-empty RFC 9110 token.
bool is_token(std::string_view text);
// True for an RFC 9110 field value: visible bytes, obs-text, blanks and tabs; no CR, LF, NUL or other controls.
bool is_field_value(std::string_view text);

}  // namespace platform::http
