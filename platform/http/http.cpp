/*
 * Sends HTTP requests through one libcurl multi handle that a single background thread drives.
 * send checks the method, URL and headers on the caller's thread and hands a Transfer to
 * Loop::submit. On the loop thread, prepare builds an easy handle for each hop, and the header,
 * body and socket callbacks fill the Transfer's Response while curl runs. When a hop ends, finish
 * either follows a redirect that on_header recorded, rebuilding the same Transfer for the new URL,
 * or answers the caller through done. A Transfer is owned by the incoming queue, then by the
 * active map keyed on its easy handle, and is destroyed just before done runs.
 */
#include "platform/http/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/base/large_buffer.hpp"

namespace platform::http {
namespace {

// A call may follow this many redirects. redirects counts those already taken and starts at 0, so
// follow refuses the eleventh.
constexpr int kMaxRedirects = 10;

std::string with_url(const char* text, std::string_view href) { return fmt::format("{} for url ({})", text, href); }

// Compares ASCII letters without regard to case, as header names need. Other bytes must match
// exactly, and strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

// Removes every header with that name, not just the first, so a caller's duplicates go too.
void erase_header(std::vector<Header>& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
}

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// These are the statuses whose Location is followed. Any other status, such as 300 or 304, is
// answered as it is.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Strips only spaces and tabs, the blanks HTTP allows around a field value. CR and LF are already
// gone by the time on_header calls this.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One call: the request as it stands after the redirects so far, and the state of the hop in flight.
struct Transfer {
  // Takes the request together with the URL already parsed from it. Each hop works from url, while
  // request.url keeps the caller's text.
  Transfer(Request r, url::Url u, RedirectCheck c, Done d, ClientOptions o)
      : request(std::move(r)), url(std::move(u)), check(std::move(c)), done(std::move(d)), options(std::move(o)) {}
  // The destructor frees through release, so a Transfer dropped on any path leaves no curl handle
  // or list behind.
  ~Transfer() { release(); }
  // Copying is disallowed because two copies would free the same handle and lists.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Frees this hop's handle and header lists and nulls the pointers. This lets prepare call it
  // before each hop and the destructor call it again; curl_slist_free_all accepts a null list.
  void release() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
    curl_slist_free_all(connect_list);
    easy = nullptr;
    header_list = nullptr;
    connect_list = nullptr;
  }

  // Sets up a fresh handle for the current request; false when curl refuses an option.
  bool prepare();

  Request request;
  url::Url url;
  RedirectCheck check;
  Done done;
  ClientOptions options;
  // Counts the hops followed so far. Only follow raises it, and prepare does not reset it, unlike
  // the per-hop state below.
  int redirects = 0;

  // The hop's handle. While the hop runs, it is also the key of Loop's active map.
  CURL* easy = nullptr;
  // curl reads these lists by pointer during the transfer, so they are freed only together with
  // easy, in release.
  curl_slist* header_list = nullptr;
  curl_slist* connect_list = nullptr;
  // prepare rebuilds this for every hop, so only the last hop's response reaches the caller.
  Response response;
  // Set once the final (non-1xx) head has ended. Header lines after that are trailers, and in
  // finish an error after this point reads as a body error.
  bool head_done = false;
  // Records whether on_body has already tried to size the body buffer during this hop.
  bool reserved = false;
  std::optional<url::Url> next;  // the target, once a redirect's head has named one
  std::optional<std::string> refusal;  // why the connect check refused an address of this hop
};

// Tests an address in the form on_open_socket extracts: any 127.x.x.x for IPv4, exactly ::1 for
// IPv6. An empty span, from any other family, is not loopback.
bool is_loopback(std::span<const std::uint8_t> address) {
  if (address.size() == 4) return address[0] == 127;
  static constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return address.size() == 16 && std::equal(address.begin(), address.end(), kLoopback6);
}

// Every socket curl connects is opened here, after its address passed the request's check.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::span<const std::uint8_t> bytes;
  // Only IPv4 and IPv6 addresses become bytes. Any other family, or an address too short for its
  // family, leaves the span empty, and the check then sees zero bytes.
  if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    bytes = {reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4};
  } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    bytes = {reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr), 16};
  }
  // With no connect check, every address is opened. With loopback_unchecked set, loopback
  // addresses bypass the check.
  if (t->request.connect_check && !(t->options.loopback_unchecked && is_loopback(bytes))) {
    try {
      if (auto refused = t->request.connect_check(bytes)) {
        t->refusal = std::move(*refused);
        // Returning CURL_SOCKET_BAD makes curl drop this address and try the name's next one, if
        // any. The refusal is kept so finish can report it if no address connects.
        return CURL_SOCKET_BAD;
      }
    } catch (...) {
      // A throwing check also refuses the address, ending with the generic send error so the
      // exception never crosses into curl.
      t->refusal = with_url(kSendError, t->url.href());
      return CURL_SOCKET_BAD;
    }
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process executes.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// curl calls this once per head line, CRLF included. Returning total lets the transfer go on;
// returning 0 aborts the hop.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  if (t->head_done) return total;  // trailers
  try {
    // A status line starts a new head. For example, after a 100 Continue the interim head's fields
    // are dropped, so only the final head's fields remain.
    if (line.starts_with("HTTP/")) {
      t->response.headers.clear();  // a new head: an interim one may have come before
      return total;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The blank line ends a head. The status code read here decides whether that head was interim,
    // a redirect to follow, or the final answer.
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code < 200) return total;  // interim answer; the final head follows
      t->head_done = true;
      t->response.status = static_cast<std::uint16_t>(code);
      // A redirect whose Location parses relative to the current URL is stored in next. Returning
      // 0 then aborts the transfer, and finish, seeing next, follows it instead of reporting an
      // error. A redirect with a missing or unparsable Location is answered as an ordinary
      // response.
      if (is_redirect(code)) {
        auto it = std::find_if(t->response.headers.begin(), t->response.headers.end(),
                               [](const Header& h) { return iequals(h.name, "location"); });
        if (it != t->response.headers.end()) {
          if (auto target = url::parse(it->value, &t->url)) {
            t->next = std::move(*target);
            return 0;  // stop here: the redirect's own body is of no use
          }
        }
      }
      // The reader hears about a head only once per call, because a head that is followed has
      // already returned above. A HEAD answer gets no length, even when the server sends
      // Content-Length.
      if (t->request.reader.head) {
        curl_off_t length = -1;
        const bool announced = t->request.method != "HEAD" &&
                               curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                               length >= 0;
        t->request.reader.head(
            t->response.status,
            announced ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
      }
      return total;
    }
    // A line that starts with a blank continues the previous field (obsolete folding). It is
    // joined after one space, so "a" followed by "  b" gives "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
      auto& value = t->response.headers.back().value;
      value += ' ';
      value += trim_blanks(line);
      return total;
    }
    const auto colon = line.find(':');
    // A line with no colon is dropped.
    if (colon == std::string_view::npos) return total;
    t->response.headers.push_back(
        Header{std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
    return total;
  } catch (...) {
    // Any throw, such as a failed allocation or a throwing head callback, aborts the hop.
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  auto& body = t->response.body;
  try {
    // With a reader, each piece goes straight to it and Response::body stays empty.
    if (t->request.reader.piece) {
      t->request.reader.piece({reinterpret_cast<const std::uint8_t*>(data), total});
      return total;
    }
    // Sizing is tried once per hop, on the first piece. A Content-Length of 0, or none at all,
    // leaves the vector to grow as data comes.
    if (!t->reserved) {
      t->reserved = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
        // One buffer of the announced size; a size that cannot be had just means growing as it comes.
        try {
          body.reserve(static_cast<std::size_t>(length));
          map_for_writing(body.data(), body.capacity());
        } catch (...) {
        }
      }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    body.insert(body.end(), bytes, bytes + total);
    return total;
  } catch (...) {
    // Returning 0 makes curl fail the hop. The head is complete by then, so finish reports
    // kBodyError; this also covers a throwing piece callback.
    return 0;
  }
}

// Runs for the first hop and again for each redirect. It first drops the previous hop's handle,
// lists and response, while the request and the redirect count carry over.
bool Transfer::prepare() {
  release();
  response = Response{};
  response.url = std::string(url.href());
  head_done = false;
  reserved = false;
  next.reset();
  refusal.reset();

  easy = curl_easy_init();
  if (!easy) return false;

  auto add_header = [this](const std::string& line) {
    curl_slist* grown = curl_slist_append(header_list, line.c_str());
    if (!grown) return false;
    header_list = grown;
    return true;
  };
  bool ok = true;
  // A default accept is sent first unless the caller gave one, in any letter case.
  if (!has_header(request.headers, "accept")) ok = ok && add_header("accept: */*");
  for (const Header& h : request.headers) {
    // To curl, "name:" alone means "send no such header"; "name;" sends it with an empty value.
    ok = ok && add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // curl would add these of its own accord.
  if (!has_header(request.headers, "content-type")) ok = ok && add_header("Content-Type:");
  if (!has_header(request.headers, "expect")) ok = ok && add_header("Expect:");
  // Every entry is still tried after a failed append, but any failure makes prepare return false.
  for (const std::string& entry : options.connect_to) {
    curl_slist* grown = curl_slist_append(connect_list, entry.c_str());
    ok = ok && grown;
    if (grown) connect_list = grown;
  }
  if (!ok) return false;

  // curl never sends the fragment; give it the rest of the serialization so both read the same address.
  std::string_view href = url.href();
  if (auto fragment = url.fragment()) href.remove_suffix(fragment->size() + 1);
  const std::string wire(href);

  // ok && short-circuits, so after the first refused option the remaining options are not set and
  // prepare returns false.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_PRIVATE, static_cast<void*>(this));
  set(CURLOPT_URL, wire.c_str());
  set(CURLOPT_PATH_AS_IS, 1L);  // the WHATWG parser has already normalised the path
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // A client per call: no connection or name is kept for the next one.
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  // curl's connect phase has a built-in limit of 300 s; the longest it takes stands for none.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HTTPHEADER, header_list);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  // NOBODY comes first: it makes curl wait for no body, and a body set after it is still sent.
  if (request.method == "HEAD") set(CURLOPT_NOBODY, 1L);
  // request.body belongs to the Transfer, so its bytes last as long as the handle. An empty body
  // still gets a size of 0 and a non-null pointer, so it is sent with its length.
  if (request.body) {
    // Sent from our buffer, not copied.
    static constexpr char kEmpty[] = "";
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->empty() ? kEmpty : reinterpret_cast<const char*>(request.body->data()));
  }
  set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!options.extra_ca_file.empty()) set(CURLOPT_CAINFO, options.extra_ca_file.c_str());
  if (connect_list) set(CURLOPT_CONNECT_TO, connect_list);
  return ok;
}

// Owns the multi handle and the one thread that drives it. submit is the only member that other
// threads call.
class Loop {
 public:
  // Built on first use, which also starts the thread. The function-local static makes that
  // construction thread-safe and destroys the loop at exit.
  static Loop& instance() {
    static Loop loop;
    return loop;
  }

  // The lock covers only the queue. curl_multi_wakeup then breaks the loop out of its poll, so the
  // new call starts without waiting for the timeout.
  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  Loop() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // The thread starts last, so run never sees a null multi_.
    thread_ = std::thread([this] { run(); });
  }

  // At exit: calls still in flight are dropped unanswered.
  ~Loop() {
    {
      std::lock_guard lock(mutex_);
      // run reads stop_ under the same lock once per round.
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    // Joining the thread before touching active_ keeps that map to one thread at a time.
    thread_.join();
    // Each handle leaves the multi before its Transfer's destructor cleans the handle up.
    for (auto& [easy, t] : active_) curl_multi_remove_handle(multi_, easy);
    active_.clear();
    incoming_.clear();
    curl_multi_cleanup(multi_);
  }

  // Each round starts the queued calls, lets curl make progress, collects finished hops, then
  // waits up to 10 s for socket activity or a wakeup.
  void run() {
    std::vector<std::unique_ptr<Transfer>> batch;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        // The swap takes the whole queue under the lock and leaves an empty vector behind, so
        // start and the callbacks run without holding the lock.
        batch.swap(incoming_);
      }
      for (auto& t : batch) start(std::move(t));
      batch.clear();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      // Finished hops are drained until curl reports no more. A redirect that finish starts is
      // added to the multi and performed in the next round.
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 10000, nullptr);
    }
  }

  void start(std::unique_ptr<Transfer> t) {
    // A Transfer that cannot be prepared or added is answered with the send error at once.
    // Otherwise the active map owns it until finish.
    if (!t->prepare() || curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
      std::string text = with_url(kSendError, t->url.href());
      return answer(std::move(t), fail(std::move(text)));
    }
    CURL* easy = t->easy;
    active_.emplace(easy, std::move(t));
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    // A handle missing from the map is ignored.
    if (it == active_.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active_.erase(it);
    // The handle leaves the multi first, because follow's prepare will clean it up.
    curl_multi_remove_handle(multi_, easy);
    // A recorded redirect takes precedence over the error code, since that code is the abort
    // on_header caused.
    if (t->next) return follow(std::move(t));
    if (code == CURLE_OK) {
      Response response = std::move(t->response);
      return answer(std::move(t), std::move(response));
    }
    // An error after the final head is a body error. Before the head, a connect refusal gives its
    // own text, and any other failure gives the send error with the hop's address.
    std::string text = t->head_done ? std::string(kBodyError)
                       : t->refusal ? std::move(*t->refusal)
                                    : with_url(kSendError, t->url.href());
    answer(std::move(t), fail(std::move(text)));
  }

  void follow(std::unique_ptr<Transfer> t) {
    // The limit is checked first. The caller's check then sees the absolute target, and only after
    // that is a non-http(s) scheme refused, so the check sees those targets too.
    if (t->redirects >= kMaxRedirects) {
      std::string text = with_url(kRedirectError, t->url.href());
      return answer(std::move(t), fail(std::move(text)));
    }
    ++t->redirects;
    url::Url target = std::move(*t->next);
    t->next.reset();
    if (t->check) {
      if (auto refusal = t->check(target)) return answer(std::move(t), fail(std::move(*refusal)));
    }
    if (!is_http_scheme(target.scheme())) {
      std::string text = with_url(kRedirectError, t->url.href());
      return answer(std::move(t), fail(std::move(text)));
    }
    const std::uint16_t status = t->response.status;
    // For example, a PUT answered with 303 is repeated as a GET without a body, Content-Type or
    // Content-Length, while 307 and 308 resend the request unchanged.
    if (status == 301 || status == 302 || status == 303) {
      if (t->request.method != "HEAD") t->request.method = "GET";
      t->request.body.reset();
      erase_header(t->request.headers, "content-type");
      erase_header(t->request.headers, "content-length");
    }
    // Ports are compared after defaults are applied, so a target on the same host that writes out
    // the default port keeps the authorization header.
    if (target.host() != t->url.host() || target.port_or_default() != t->url.port_or_default()) {
      erase_header(t->request.headers, "authorization");
    }
    t->url = std::move(target);
    start(std::move(t));
  }

  // Frees the call's handle and buffers first, then answers.
  static void answer(std::unique_ptr<Transfer> t, Result<Response> result) {
    // done is taken out first, because resetting t destroys everything the Transfer holds.
    Done done = std::move(t->done);
    t.reset();
    done(std::move(result));
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  // Any thread appends under mutex_, and the loop thread swaps the whole queue out.
  std::vector<std::unique_ptr<Transfer>> incoming_;
  bool stop_ = false;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // loop thread only
  std::thread thread_;
};

}  // namespace

// Accepts only ASCII letters, digits and the listed symbols. For example, "GET" and "M-SEARCH"
// pass, while "GET /" and the empty string fail.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted. Tab is the only control byte allowed, so a
// value cannot contain CR or LF.
bool is_field_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

void send(Request request, RedirectCheck check, Done done, const ClientOptions& options) {
  // A request that fails these checks is answered here, on the caller's thread, and is never
  // queued.
  if (!is_token(request.method)) return done(fail(kInvalidMethod));
  auto parsed = url::parse(request.url);
  if (!parsed || !is_http_scheme(parsed->scheme())) return done(fail(kBuilderError));
  for (const Header& h : request.headers) {
    if (!is_token(h.name) || !is_field_value(h.value)) return done(fail(kBuilderError));
  }
  Loop::instance().submit(
      std::make_unique<Transfer>(std::move(request), std::move(*parsed), std::move(check), std::move(done), options));
}

}  // namespace platform::http
