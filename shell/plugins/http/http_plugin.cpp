/*
 * Implements the five "http" commands on top of the application's per-page resource table. fetch
 * turns clientConfig into a request, checks the address against the scope, and stores a
 * FetchRequest under a new id. fetch_send takes the request out, parks the page's call in it, and
 * sends through ph::send with a check built from the scope. The completion closes the request id,
 * stores the body as a FetchBody under another id, and answers the head. fetch_cancel races the
 * completion: whichever takes `waiting` first under the mutex answers the parked call.
 */
#include "shell/plugins/http/http_plugin.hpp"

#include <fmt/format.h>

#include <mutex>

#include "platform/http/http.hpp"
#include "platform/json/json_text.hpp"
#include "shell/core/access.hpp"
#include "shell/core/args.hpp"
#include "shell/plugins/http/url_scope.hpp"

namespace shell::plugins {
namespace {

namespace ph = platform::http;

// The same text is used by fetch and by the check applied while sending.
std::string refusal(std::string_view url) { return fmt::format("url not allowed on the configured scope: {}", url); }

// A prepared request, until it is sent or cancelled. The page's fetch_send call waits in `waiting`.
struct FetchRequest {
  // Guards the three fields below, which send, its completion and cancel each change.
  std::mutex mutex;
  std::optional<ph::Request> request;  // taken when sent
  std::optional<Invoke> waiting;
  // Makes a send that got the resource before cancel closed it refuse.
  bool cancelled = false;
};

// The response bytes, held under their own id until they are read or cancelled.
struct FetchBody {
  std::vector<std::uint8_t> bytes;
};

// statusText for the head. Codes not listed give an empty text.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

Result<ph::Request> read_config(Invoke& call) {
  namespace js = platform::json::scan;
  auto value = call.args().value("clientConfig");
  if (!value) return fail(value.error());
  auto bad = [&](std::string_view reason) { return fail(invalid_args("clientConfig", call.command(), reason)); };
  auto config = js::members(*value);
  if (!config) return bad("expected an object");
  // A member that is there and not null.
  auto member = [&](std::string_view name) {
    const js::Value* v = js::find(*config, name);
    return v && v->type != js::Type::Null ? v : nullptr;
  };
  auto text = [](const js::Value* v) -> Result<std::string> {
    if (!v) return fail("absent");
    return js::decode_string(*v);
  };
  // "url" is required and the method defaults to GET. For method, headers and data, a null value
  // counts as absent.
  ph::Request r;
  auto url = text(js::find(*config, "url"));
  if (!url) return bad("\"url\" must be a string");
  r.url = std::move(*url);
  r.method = "GET";
  if (const js::Value* m = member("method")) {
    auto method = text(m);
    if (!method || !ph::is_token(*method)) return bad("\"method\" must be an HTTP method");
    r.method = std::move(*method);
  }
  if (const js::Value* h = member("headers")) {
    constexpr std::string_view kBadHeaders = "\"headers\" must be an array of [name, value] pairs";
    auto pairs = js::elements(*h);
    if (!pairs) return bad(kBadHeaders);
    for (const auto& pair : *pairs) {
      auto both = js::elements(pair);
      // Each header must be a two-element array of strings, and one bad pair refuses the whole
      // config. Pairs keep their order, and repeated names are kept.
      if (!both || both->size() != 2) return bad(kBadHeaders);
      auto name = js::decode_string((*both)[0]);
      auto field = js::decode_string((*both)[1]);
      if (!name || !field || !ph::is_token(*name) || !ph::is_field_value(*field)) return bad(kBadHeaders);
      r.headers.push_back({std::move(*name), std::move(*field)});
    }
  }
  if (const js::Value* d = member("data")) {
    constexpr std::string_view kBadData = "\"data\" must be an array of bytes";
    // Only an array is accepted here; byte_array then checks the elements.
    if (d->type != js::Type::Array) return bad(kBadData);
    auto body = js::byte_array(*d);
    if (!body) return bad(kBadData);
    r.body = std::move(*body);
  }
  return r;
}

Result<std::uint32_t> read_rid(Invoke& call) {
  auto rid = call.args().unsigned_integer("rid");
  if (!rid) return fail(rid.error());
  // Ids are 32-bit. A larger number is refused rather than truncated, so 4294967296 does not
  // become id 0.
  if (*rid > UINT32_MAX) return fail(invalid_args("rid", call.command(), "expected a resource id"));
  return static_cast<std::uint32_t>(*rid);
}

// For status 404 and one header this gives {"status":404,"statusText":"Not
// Found","url":"…","headers":[["name","value"]],"rid":7}.
std::string response_json(const ph::Response& response, std::uint32_t body_rid) {
  std::string headers = "[";
  for (std::size_t i = 0; i < response.headers.size(); ++i) {
    if (i) headers += ',';
    headers += fmt::format("[{},{}]", platform::json::quote(response.headers[i].name),
                           platform::json::quote(response.headers[i].value));
  }
  headers += ']';
  return fmt::format(R"({{"status":{},"statusText":{},"url":{},"headers":{},"rid":{}}})", response.status,
                     platform::json::quote(reason_phrase(response.status)), platform::json::quote(response.url),
                     headers, body_rid);
}

class HttpPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "http"; }

  Result<void> initialize(const AppHandle& app, const Json*) override {
    const auto& authority = app.context().authority;
    scope_ = authority ? authority->plugin_scope("http") : nullptr;
    return {};
  }

  // Returns false only for unknown commands. Only send takes the call by move, because its answer
  // comes later.
  bool invoke(std::string_view command, Invoke& call) override {
    if (command == "fetch") fetch(call);
    else if (command == "fetch_send") send(std::move(call));
    else if (command == "fetch_read_body") read_body(call);
    else if (command == "fetch_cancel") cancel(call);
    else if (command == "fetch_cancel_body") cancel_body(call);
    else return false;
    return true;
  }

 private:
  // The scheme and scope are checked before an id is handed out, so the page only ever holds ids
  // for addresses that were admitted.
  void fetch(Invoke& call) {
    auto request = read_config(call);
    if (rejected(call, request)) return;
    auto url = platform::url::parse(request->url);
    if (!url) return call.reject(fmt::format("url is not valid: {}", request->url));
    if (url->scheme() != "http" && url->scheme() != "https")
      return call.reject(fmt::format("url scheme is not supported: {}", url->scheme()));
    if (!http::scope_admits(scope_, *url)) return call.reject(refusal(url->href()));
    auto held = std::make_shared<FetchRequest>();
    held->request = std::move(*request);
    // The resource is keyed by the page, so another page cannot use the id.
    auto id = call.app().resources().add(call.page(), std::move(held));
    if (!id) return call.reject(id.error());
    call.resolve(std::uint64_t{*id});
  }

  void send(Invoke&& call) {
    auto rid = read_rid(call);
    if (rejected(call, rid)) return;
    auto& resources = call.app().resources();
    auto held = resources.get<FetchRequest>(call.page(), *rid);
    if (!held) return call.reject(fmt::format("no request with the id {}", *rid));
    // The page is copied before `call` is moved into `waiting` below. After that move, `call` must
    // not be used.
    const PageRef page = call.page();
    ph::Request request;
    {
      std::lock_guard lock(held->mutex);
      // A second send, or a send after cancel, finds `request` empty.
      if (!held->request || held->cancelled) return call.reject(fmt::format("request {} was already sent", *rid));
      request = std::move(*held->request);
      held->request.reset();
      held->waiting.emplace(std::move(call));
    }
    // The check may run after the application is gone (a cancelled request still in flight): it holds its own copy.
    auto scope = scope_ ? std::make_shared<const Json>(*scope_) : nullptr;
    // Returns the refusal text, or nothing when the scope admits the address.
    auto check = [scope](const platform::url::Url& target) -> std::optional<std::string> {
      if (http::scope_admits(scope.get(), target)) return std::nullopt;
      return refusal(target.href());
    };
    // The callback captures the table by pointer and copies of the id and page. `held` keeps the
    // FetchRequest alive even after cancel closes its id.
    ResourceTable* table = &resources;
    const std::uint32_t id = *rid;
    ph::send(std::move(request), check, [held, table, id, page](Result<ph::Response> result) {
      std::optional<Invoke> waiting;
      {
        std::lock_guard lock(held->mutex);
        if (!held->waiting) return;  // cancelled meanwhile: the page has its answer
        waiting = std::move(held->waiting);
        held->waiting.reset();
      }
      // The request id is closed only now, so fetch_cancel can still find it while the request is
      // in flight.
      table->close(page, id);
      if (!result) return waiting->reject(result.error());
      auto body = std::make_shared<FetchBody>(FetchBody{std::move(result->body)});
      // The body gets a new id for the same page, and that id goes in the head.
      auto body_rid = table->add(page, std::move(body));
      if (!body_rid) return waiting->reject(body_rid.error());
      waiting->resolve_json(response_json(*result, *body_rid));
    });
  }

  void read_body(Invoke& call) {
    auto rid = read_rid(call);
    if (rejected(call, rid)) return;
    auto& resources = call.app().resources();
    auto body = resources.get<FetchBody>(call.page(), *rid);
    // Only a FetchBody id is found here, so a request id fails.
    if (!body) return call.reject(fmt::format("no response body with the id {}", *rid));
    // The whole body goes in one answer; the resource ends with it.
    resources.close(call.page(), *rid);
    call.resolve_bytes(std::move(body->bytes));
  }

  // Before send, this drops the unsent request and there is no call waiting. In flight, it takes
  // the parked call unless the completion took it first, in which case the completion answers it.
  void cancel(Invoke& call) {
    auto rid = read_rid(call);
    if (rejected(call, rid)) return;
    auto& resources = call.app().resources();
    auto held = resources.get<FetchRequest>(call.page(), *rid);
    if (!held) return call.reject(fmt::format("no request with the id {}", *rid));
    std::optional<Invoke> waiting;
    {
      std::lock_guard lock(held->mutex);
      held->cancelled = true;
      held->request.reset();
      waiting = std::move(held->waiting);
      held->waiting.reset();
    }
    resources.close(call.page(), *rid);
    // The parked fetch_send call is rejected before cancel itself answers null.
    if (waiting) waiting->reject("request cancelled");
    call.resolve_null();
  }

  void cancel_body(Invoke& call) {
    auto rid = read_rid(call);
    if (rejected(call, rid)) return;
    // The type is checked first, so this never closes a request id.
    if (!call.app().resources().get<FetchBody>(call.page(), *rid))
      return call.reject(fmt::format("no response body with the id {}", *rid));
    call.app().resources().close(call.page(), *rid);
    call.resolve_null();
  }

  // Borrowed from the app's authority and null when there is none, in which case scope_admits
  // refuses every address.
  const Json* scope_ = nullptr;
};

}  // namespace

// Each call makes a new plug-in with no scope until initialize runs.
std::unique_ptr<Plugin> http_plugin() { return std::make_unique<HttpPlugin>(); }

}  // namespace shell::plugins
