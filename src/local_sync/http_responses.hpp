/*
 * The fixed HTTP/1.1 texts the sync host writes: the status page for GET, the CORS preflight
 * answer, and the 504 for a page that gave no answer. It also builds the headers for a 200 reply
 * and a 400 error, whose bodies are written separately. Every response allows any origin and
 * private-network access and closes the connection, since the host serves one request per
 * connection.
 */
#pragma once
// The sync host's HTTP responses, byte for byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorlix_lib::local_sync::http {

// Content-Length counts the bytes of this text.
inline constexpr std::string_view SYNC_HOST_STATUS_PAGE =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Vorlix Sync Host</title></head><body "
    "style='font-family:sans-serif;padding:2rem;text-align:center;'><h2>Vorlix Sync Host aktiv</h2><p>Dieser Server "
    "empf&auml;ngt Synchronisationsanfragen. Verbinde dich in der Vorlix-App oder im Web-Browser per PIN oder "
    "QR-Code.</p></body></html>";

// A 204 with zero length. Max-Age lets a browser reuse this preflight for 86400 seconds.
inline constexpr std::string_view kPreflightResponse =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization, *\r\n"
    "Access-Control-Allow-Private-Network: true\r\n"
    "Access-Control-Max-Age: 86400\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

inline constexpr std::string_view kNoAnswerResponse =
    "HTTP/1.1 504 Gateway Timeout\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Private-Network: true\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

// Content-Length is computed from the page itself, so editing the page text keeps the header
// right.
inline std::string status_page_response() {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Private-Network: true\r\n"
         "Content-Length: " +
         std::to_string(SYNC_HOST_STATUS_PAGE.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         std::string(SYNC_HOST_STATUS_PAGE);
}

// Only the header; the caller writes `length` bytes after it. For example, reply_header(0) is used
// for an empty reply.
inline std::string reply_header(std::size_t length) {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type, Authorization, *\r\n"
         "Access-Control-Allow-Private-Network: true\r\n"
         "Content-Length: " +
         std::to_string(length) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n";
}

// The same shape as reply_header, but with status 400 and without the Allow-Methods and
// Allow-Headers lines.
inline std::string error_header(std::size_t length) {
  return "HTTP/1.1 400 Bad Request\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Private-Network: true\r\n"
         "Content-Length: " +
         std::to_string(length) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n";
}

}  // namespace vorlix_lib::local_sync::http
