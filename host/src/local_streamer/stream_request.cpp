/*
 * Turns the arguments of the register call into a RegisterRequest, and a finished Registration
 * back into JSON. Decoding goes field by field and returns at the first error, so the caller holds
 * either a complete request or one error. Only presence and type are settled here; register_stream
 * judges the URL, headers and content type afterwards.
 */
#include "local_streamer/stream_request.h"

namespace velto::local_streamer {
namespace {

// A key that may be missing or null; otherwise it must read as `read` does.
template <typename T, typename Read>
Result<std::optional<T>> optional_value(const desktop::CommandArgs& args, std::string_view key, Read read) {
  Result<const nlohmann::json*> found = args.value(key);
  // A missing key and an explicit null both count as success with no value.
  if (!found || found.value()->is_null()) return std::optional<T>();
  // An error from `read` is passed on, so a present but unreadable value is not mistaken for an
  // absent one.
  Result<T> value = read(key);
  if (!value) return std::move(value).take_error();
  return std::optional<T>(std::move(value).value());
}

}  // namespace

Result<RegisterRequest> decode_register_request(const desktop::CommandArgs& args) {
  Result<desktop::CommandArgs> request = args.object("request");
  if (!request) return std::move(request).take_error();
  const desktop::CommandArgs& r = request.value();
  RegisterRequest out;
  Result<std::string> url = r.string("url");
  if (!url) return std::move(url).take_error();
  out.url = std::move(url).value();
  Result<std::string> filename = r.string("filename");
  if (!filename) return std::move(filename).take_error();
  out.filename = std::move(filename).value();
  auto read_u64 = [&r](std::string_view key) { return r.u64(key); };
  auto size = optional_value<std::uint64_t>(r, "size", read_u64);
  if (!size) return std::move(size).take_error();
  out.size = size.value();
  auto expires = optional_value<std::uint64_t>(r, "expiresAt", read_u64);
  if (!expires) return std::move(expires).take_error();
  out.expires_at = expires.value();
  // A missing map means no headers; null is refused.
  Result<desktop::CommandArgs> headers = r.object_or_empty("headers");
  if (!headers) return std::move(headers).take_error();
  // The names come from the raw JSON, the values through the checked reader. With no "headers" key
  // this lookup fails, the loop is skipped and the map stays empty.
  if (Result<const nlohmann::json*> all = r.value("headers"); all) {
    for (const auto& [name, value] : all.value()->items()) {
      Result<std::string> text = headers.value().string(name);
      // One value that does not read as a string refuses the whole registration.
      if (!text) return std::move(text).take_error();
      out.headers[name] = std::move(text).value();
    }
  }
  auto doc_id = r.optional_string("docId");
  if (!doc_id) return std::move(doc_id).take_error();
  out.doc_id = doc_id.value();
  auto content_type = r.optional_string("contentType");
  if (!content_type) return std::move(content_type).take_error();
  out.content_type = content_type.value();
  return out;
}

// The expiresAt key is present even without an expiry, then as null.
nlohmann::ordered_json registration_json(const Registration& registration) {
  return {
      {"streamId", registration.stream_id},
      {"localUrl", registration.local_url},
      {"expiresAt", registration.expires_at ? nlohmann::ordered_json(*registration.expires_at) : nullptr},
  };
}

}  // namespace velto::local_streamer
