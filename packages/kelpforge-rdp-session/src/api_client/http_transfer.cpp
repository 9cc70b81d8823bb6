/*
 * Carries one HTTP request at a time over a reused libcurl handle and collects the answer. The
 * constructor sets what stays the same between requests; perform sets the rest, runs the transfer
 * and then detaches its own pointers from the handle. While the answer streams in, on_header and
 * on_body record in a shared Reading whether the head is over and whether the cap was passed, and
 * return 0 to stop the transfer. perform looks at those flags before libcurl's error text to
 * choose the TransferFailure.
 */
#include "api_client/http_transfer.hpp"

#include <curl/curl.h>

#include <charconv>
#include <limits>
#include <mutex>

#include "kf_core/log.hpp"
#include "kf_core/util/ascii.hpp"
#include "kf_core/util/wipe.hpp"

namespace kelpforge_rdp_session::api_client {

namespace {

constexpr std::string_view kLogTarget = "kelpforge_rdp_session::api_client";

// libcurl's global set-up belongs before the first handle and must not race with itself, so all
// HttpTransfer objects share this single run.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* as_curl(void* handle) { return static_cast<CURL*>(handle); }

// Header lines arrive with their CR LF. Cutting that off turns the blank line that ends a head
// into an empty view, which on_header looks for.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A header value may not carry control characters other than the tab: a line break in the
// token would otherwise add headers of its own to the request.
bool is_header_value(std::string_view value) {
  for (const char c : value) {
    // Without the cast, bytes above 0x7F would be negative where char is signed and would pass for
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// The request headers. Freed with their bytes wiped, since one carries the token.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    // The wipe has to come before curl_slist_free_all, which releases the nodes and their strings.
    for (curl_slist* node = list_; node != nullptr; node = node->next) {
      if (node->data != nullptr) kf_core::util::wipe(node->data, std::char_traits<char>::length(node->data));
    }
    curl_slist_free_all(list_);
  }
  // curl_slist_append copies the line, so the caller can wipe its own. On failure it returns null
  // and leaves the list as it was; list_ then keeps the old head, and the destructor still frees
  // it.
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What the callbacks learn while the answer streams in.
struct Reading {
  std::size_t cap = 0;
  bool head_done = false;       // the final (non-1xx) head is complete
  int block_status = 0;         // status of the head being read
  std::optional<std::uint64_t> declared_length;
  bool declared_too_large = false;
  bool body_too_large = false;
  std::uint64_t declared_value = 0;
  std::string body;
};

// Gets one header line per call, without a terminating null. An answer may bring several heads,
// such as a 103 before the 200, so each status line clears the length declared by the head before
// it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reading = *static_cast<Reading*>(user);
  const std::size_t length = size * count;
  if (reading.head_done) return length;  // trailers after the body
  const std::string_view line = trim_blanks(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    reading.block_status = 0;
    reading.declared_length.reset();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      const std::string_view rest = line.substr(space + 1);
      int status = 0;
      // Reads at most three digits: "HTTP/1.1 200 OK" gives 200. An unreadable status leaves 0,
      // and the blank line then treats that head as final.
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status);
      if (ec == std::errc()) reading.block_status = status;
      static_cast<void>(end);
    }
    return length;
  }
  if (line.empty()) {
    if (reading.block_status >= 200 || reading.block_status == 0) {
      reading.head_done = true;
      if (reading.declared_length && *reading.declared_length > reading.cap) {
        reading.declared_too_large = true;
        reading.declared_value = *reading.declared_length;
        return 0;  // stop before any byte of the body is read
      }
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos &&
      kf_core::util::ascii_iequals(trim_blanks(line.substr(0, colon)), "content-length")) {
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    std::uint64_t declared = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
    // The whole value must be a number: "12x" is ignored, which leaves the cap to the count in
    // on_body. A number too large for 64 bits becomes the largest one instead of being ignored.
    if (ec == std::errc() && end == value.data() + value.size()) {
      reading.declared_length = declared;
    } else if (ec == std::errc::result_out_of_range) {
      reading.declared_length = std::numeric_limits<std::uint64_t>::max();
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reading = *static_cast<Reading*>(user);
  const std::size_t length = size * count;
  // Body bytes mean that the head is over, so a later failure is reported as Body and not as Send.
  reading.head_done = true;
  const std::size_t held = reading.body.size();
  // The sum stops at the maximum instead of wrapping round. With a cap of 10 and 8 bytes held, 2
  // more are kept, since a total equal to the cap passes; 3 more end the transfer and none of them
  // is stored.
  const std::size_t total = length > std::numeric_limits<std::size_t>::max() - held
                                ? std::numeric_limits<std::size_t>::max()
                                : held + length;
  if (total > reading.cap) {
    reading.body_too_large = true;
    return 0;  // anything but `length` ends the transfer
  }
  reading.body.append(data, length);
  return length;
}

}  // namespace

void HttpTransfer::CurlDeleter::operator()(void* handle) const { curl_easy_cleanup(as_curl(handle)); }

HttpTransfer::HttpTransfer(const ClientSettings& settings) : proxies_(ProxyEnvironment::from_process_environment()) {
  global_init_once();
  handle_.reset(curl_easy_init());
  CURL* curl = as_curl(handle_.get());
  std::string failure;
  if (curl == nullptr) {
    failure = "cannot create a libcurl handle";
  } else {
    const std::string user_agent(USER_AGENT);
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
    if (rc == CURLE_OK && settings.ca_bundle_file) {
      rc = curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_bundle_file->c_str());
    }
    if (rc != CURLE_OK) {
      failure = curl_easy_strerror(rc);
      // Drops the options set so far, so that perform works with a default handle and not a
      // half-configured one.
      curl_easy_reset(curl);
    }
  }
  if (!failure.empty()) {
    kf_core::log::error(kLogTarget,
                        "failed to build the configured HTTP client; using the default client instead",
                        {{"target", "kf-rdp-session"}, {"error", failure}});
  }
}

HttpTransfer::~HttpTransfer() = default;

std::expected<HttpAnswer, TransferFailure> HttpTransfer::perform(std::string_view method, const std::string& url,
                                                                 const std::optional<std::string>& body,
                                                                 std::string_view bearer_token,
                                                                 std::size_t body_cap) {
  const auto send_failure = [](std::string text) {
    return std::unexpected(TransferFailure(TransferFailure::Send{std::move(text)}));
  };
  if (!handle_) handle_.reset(curl_easy_init());  // the default client
  CURL* curl = as_curl(handle_.get());
  if (curl == nullptr) return send_failure("cannot create a libcurl handle");

  std::string authorization = "Authorization: Bearer ";
  authorization += bearer_token;
  const bool token_ok = is_header_value(bearer_token);
  // libcurl keeps a pointer to this list, not a copy, so the list must live until the transfer is
  // over. "Expect:" with no value keeps libcurl from adding "Expect: 100-continue" and waiting for
  // the reply to it.
  HeaderList headers;
  bool headers_ok = token_ok && headers.append(authorization) && headers.append("Expect:");
  if (body) headers_ok = headers_ok && headers.append("Content-Type: application/json");
  // Done ahead of the two early returns below, so that they leave no copy of the token in this
  // string.
  kf_core::util::wipe(authorization);
  if (!token_ok) return send_failure("the bearer token is not a valid header value");
  if (!headers_ok) return send_failure("out of memory");

  const std::optional<std::string> proxy = proxies_.proxy_for(url);
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Reading reading;
  reading.cap = body_cap;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed: a 3xx comes back as the answer, and the token is not sent on to
  // another location.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Always set, so that libcurl does not read the environment again with its own rules.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxies_.no_proxy.c_str());
  // Otherwise a proxy's reply to CONNECT would reach on_header, and its 200 head would be taken
  // for the server's.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reading);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reading);
  if (method == "GET") {
    // The handle is reused, so a GET has to undo the method set-up of an earlier POST or DELETE.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Never a null pointer: libcurl would then read the body from standard input.
    const char* payload = body ? body->c_str() : "";
    // The explicit size lets a body with null bytes go out whole. CURLOPT_POSTFIELDS does not
    // copy, so the caller's body must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload);
    const std::string custom(method);
    // DELETE runs as a POST with the method name replaced, which lets it carry a body. libcurl
    // copies this string, so `custom` may go out of scope before the transfer.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : custom.c_str());
  }

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

  // Nothing set above may outlive this call.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);

  if (rc == CURLE_OK) return HttpAnswer{static_cast<int>(status), std::move(reading.body)};
  // Both cap flags go with a callback that returned 0, which libcurl reports as a plain write
  // error. They are tested first because head_done is set as well in both cases and would turn
  // them into Body.
  if (reading.declared_too_large) {
    return std::unexpected(TransferFailure(TransferFailure::DeclaredTooLarge{reading.declared_value}));
  }
  if (reading.body_too_large) return std::unexpected(TransferFailure(TransferFailure::BodyTooLarge{}));
  // libcurl can fail without filling the buffer; the general text for the code then stands in.
  std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
  if (reading.head_done) return std::unexpected(TransferFailure(TransferFailure::Body{std::move(text)}));
  return std::unexpected(TransferFailure(TransferFailure::Send{std::move(text)}));
}

}  // namespace kelpforge_rdp_session::api_client
