// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/request.h"

#include <charconv>
#include <cmath>
#include <set>

#include "common/base64.h"
#include "ipc/protocol.h"
#include "ipc/utf8.h"

namespace vorn::mqtt {
namespace {

using Refused = std::unexpected<Refusal>;

// Callers pass the id as soon as they have read one, so that the sender can match the refusal to
// its request.
Refused Refuse(std::string reason, std::optional<ipc::Value> id = std::nullopt) {
  return Refused(Refusal{std::move(id), std::move(reason)});
}

// Steps through the text one sequence at a time. A length of zero marks a malformed sequence and
// has to end the loop, which would otherwise stay in place. Empty text passes here and is caught
// by IsBlank.
bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const ipc::Utf8Sequence sequence = ipc::DecodeUtf8(bytes + at, text.size() - at);
    if (sequence.length == 0) return false;
    at += sequence.length;
  }
  return true;
}

// Only ASCII white space counts as blank, and so does an empty text.
bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// What a text item must be: UTF-8 with something to print.
std::optional<std::string> TextFault(std::string_view text, std::string_view what) {
  if (!IsUtf8(text)) return std::string(what) + " is not UTF-8";
  if (IsBlank(text)) return "empty " + std::string(what) + ": nothing to print";
  return std::nullopt;
}

// Looks at the leading bytes only. A damaged picture with a good signature passes and is left for
// the conversion in PlanPrint.
std::optional<std::string> PictureFault(std::string_view bytes) {
  if (bytes.empty()) return "empty image: nothing to print";
  if (!PictureKind(bytes)) return "the image is not a PNG, JPEG, WebP or PDF file";
  return std::nullopt;
}

// Unlike text items, a QR code may hold bytes that are not UTF-8, or nothing but spaces. The limit
// counts bytes, not characters.
std::optional<std::string> QrFault(std::string_view text) {
  if (text.empty()) return "empty QR code: nothing to encode";
  if (text.size() > kMaxQrBytes) {
    return "the QR code's text is too long (" + std::to_string(text.size()) + " bytes; at most " +
           std::to_string(kMaxQrBytes) + ")";
  }
  return std::nullopt;
}

// A whole number from `low` to `high` under `key`.
Result<int> WholeNumber(const ipc::Value& value, std::string_view key, int low, int high) {
  const std::optional<double> number = value.AsNumber();
  // Tested in this order because the number may be absent. 12.0 passes as 12 and 12.5 is refused.
  // The range check also keeps the cast to int below within bounds.
  if (!number || std::trunc(*number) != *number || *number < low || *number > high) {
    return Fail("\"" + std::string(key) + "\" must be a whole number from " +
                std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(*number);
}

// Matches exactly, case included. A value that is not a string gets the same refusal as an unknown
// name, with the allowed names listed, such as "1bpp, 4bpp".
Result<std::string> OneOf(const ipc::Value& value, std::string_view key,
                          const std::vector<std::string_view>& names) {
  const std::string* text = value.AsString();
  std::string list;
  for (std::string_view name : names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  if (text != nullptr) {
    for (std::string_view name : names) {
      if (*text == name) return *text;
    }
  }
  return Fail("\"" + std::string(key) + "\" must be one of " + list);
}

Result<std::string> String(const ipc::Value& value, std::string_view key) {
  const std::string* text = value.AsString();
  if (text == nullptr) return Fail("\"" + std::string(key) + "\" must be a string");
  return *text;
}

// One item of content under its key ("text", "markup", "image" in base64, "qr").
Result<PrintItem> ReadItem(std::string_view key, const ipc::Value& value) {
  auto text = String(value, key);
  if (!text) return std::unexpected(text.error());
  PrintItem item;
  std::optional<std::string> fault;
  if (key == "text" || key == "markup") {
    item.kind = key == "text" ? PrintItem::Kind::kText : PrintItem::Kind::kMarkup;
    // Checked before the next line moves the text away. The key doubles as the word in the
    // message, as in "empty markup: nothing to print".
    fault = TextFault(*text, key);
    item.content = std::move(*text);
  } else if (key == "image") {
    item.kind = PrintItem::Kind::kImage;
    // The picture check below applies to the decoded bytes; the base64 text itself says nothing
    // about the format.
    auto bytes = Base64Decode(*text);
    if (!bytes) return Fail(bytes.error().Wrap("\"image\" is not base64"));
    item.content.assign(bytes->begin(), bytes->end());
    fault = PictureFault(item.content);
  } else {
    // Takes whatever key is left as "qr", so callers must pass only keys from kContentKeys.
    item.kind = PrintItem::Kind::kQrCode;
    fault = QrFault(*text);
    item.content = std::move(*text);
  }
  if (fault) return Fail(*fault);
  return item;
}

// Has to agree with the list of keys in ParseJson's first loop. A key found here but not there
// would be skipped without a refusal.
const std::set<std::string_view> kContentKeys{"text", "markup", "image", "qr"};

// The last stop for a top-level key that is neither content, "id" nor "items", so a misspelt key
// ends in the refusal at the bottom. A value that fails its check leaves its field in `style` as
// it was.
Result<void> ReadStyle(const std::string& key, const ipc::Value& value, PrintStyle& style) {
  auto set_whole = [&](std::optional<int>& into, int low, int high) -> Result<void> {
    auto number = WholeNumber(value, key, low, high);
    if (!number) return std::unexpected(number.error());
    into = *number;
    return {};
  };
  auto set_name = [&](std::optional<std::string>& into,
                      const std::vector<std::string_view>& names) -> Result<void> {
    auto name = OneOf(value, key, names);
    if (!name) return std::unexpected(name.error());
    into = std::move(*name);
    return {};
  };
  if (key == "size") return set_whole(style.size, 4, 1000);
  if (key == "feed") return set_whole(style.feed, 0, 65535);
  if (key == "intensity") return set_whole(style.intensity, 0, 100);
  // Names added here or under "dither" need an entry in the tables PlanPrint looks them up in.
  if (key == "align") return set_name(style.align, {"left", "centre", "center", "right"});
  if (key == "mode") return set_name(style.mode, {"1bpp", "4bpp"});
  if (key == "dither") {
    return set_name(style.dither,
                    {"auto", "floyd-steinberg", "atkinson", "stucki", "ordered", "threshold"});
  }
  if (key == "font") {
    auto font = String(value, key);
    if (!font) return std::unexpected(font.error());
    if (font->empty() || IsBlank(*font)) return Fail("\"font\" must name a font");
    style.font = std::move(*font);
    return {};
  }
  return Fail("unknown key \"" + key + "\"");
}

// Reads the id first, so that later refusals can carry it, then the content keys in their fixed
// order, then the remaining keys in the order the object yields them.
std::expected<Request, Refusal> ParseJson(std::string_view payload) {
  auto decoded = ipc::DecodeValue(payload);
  if (!decoded) return Refuse(decoded.error().Wrap("the request is not JSON").text());
  const ipc::Object* members = decoded->AsObject();
  if (members == nullptr) return Refuse("the request must be a JSON object");

  Request request;
  request.kind = RequestKind::kJson;
  if (auto id = members->find("id"); id != members->end()) {
    if (!id->second.is_string() && !id->second.is_number()) {
      // Refused without an id, since the one given cannot be used.
      return Refuse("\"id\" must be a string or a number");
    }
    request.id = id->second;
  }
  PrintRequest print;
  bool has_items = false;
  // Content keys print in this order; "items" gives an order of its own.
  for (std::string_view key : {"text", "markup", "image", "qr"}) {
    if (auto found = members->find(std::string(key)); found != members->end()) {
      auto item = ReadItem(key, found->second);
      if (!item) return Refuse(item.error().text(), request.id);
      print.items.push_back(std::move(*item));
    }
  }
  for (const auto& [key, value] : *members) {
    // These were read above; without the skip, ReadStyle would refuse them as unknown.
    if (key == "id" || kContentKeys.contains(key)) continue;
    if (key == "items") {
      has_items = true;
      const ipc::Array* items = value.AsArray();
      if (items == nullptr) return Refuse("\"items\" must be an array", request.id);
      for (std::size_t i = 0; i < items->size(); ++i) {
        const std::string where = "items[" + std::to_string(i) + "]";
        const ipc::Object* item = (*items)[i].AsObject();
        // The size is tested before begin() is used, as an empty object has no first member.
        // {"text":"a","qr":"b"} is refused too: one element holds one item, which keeps the
        // printing order plain.
        if (item == nullptr || item->size() != 1 || !kContentKeys.contains(item->begin()->first)) {
          return Refuse(where + " must be an object with one of text, markup, image or qr",
                        request.id);
        }
        auto read = ReadItem(item->begin()->first, item->begin()->second);
        // Prefixed with the element's place, counted from 0, so the second element's error names
        // "items[1]".
        if (!read) return Refuse(read.error().Wrap(where).text(), request.id);
        print.items.push_back(std::move(*read));
      }
      continue;
    }
    if (auto read = ReadStyle(key, value, print.style); !read) {
      return Refuse(read.error().text(), request.id);
    }
  }
  // Finds mixed content by counting. {"text":"a","items":[{"qr":"b"}]} collects two items while
  // the array holds one, so it is refused. An empty array beside a text is refused as well, 1
  // against 0.
  if (has_items && print.items.size() !=
                       members->find("items")->second.AsArray()->size()) {
    return Refuse("give the content either in \"items\" or as text, markup, image and qr, "
                  "not both",
                  request.id);
  }
  // Covers an object with only an id or style keys, and "items" given as an empty array.
  if (print.items.empty()) {
    return Refuse("nothing to print: give text, markup, image, qr or items", request.id);
  }
  request.what = std::move(print);
  return request;
}

// Takes three forms of payload: blank, for the default line count; a bare number; or an object
// with "lines" and "id", both optional. An object without "lines" also gets the default.
std::expected<Request, Refusal> ParseMotion(RequestKind kind, std::string_view payload,
                                            const RequestLimits& limits) {
  Request request;
  request.kind = kind;
  MotionRequest motion;
  motion.eject = kind == RequestKind::kEject;
  motion.lines = limits.default_lines;
  // from_chars does not skip leading white space, and the end check below would refuse trailing
  // white space, so "20\n" needs the trim to count as 20.
  const std::string_view trimmed = [&] {
    const auto first = payload.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::string_view();
    return payload.substr(first, payload.find_last_not_of(" \t\r\n") - first + 1);
  }();
  if (trimmed.starts_with('{')) {
    auto decoded = ipc::DecodeValue(trimmed);
    if (!decoded) return Refuse(decoded.error().Wrap("the request is not JSON").text());
    // The id is read in a pass of its own, so that a refusal in the second pass carries it
    // wherever it stands in the object. Using the object without a check rests on the text
    // starting with a brace.
    for (const auto& [key, value] : *decoded->AsObject()) {
      if (key == "id") {
        if (!value.is_string() && !value.is_number()) {
          return Refuse("\"id\" must be a string or a number");
        }
        request.id = value;
      }
    }
    for (const auto& [key, value] : *decoded->AsObject()) {
      if (key == "id") continue;
      if (key != "lines") return Refuse("unknown key \"" + key + "\"", request.id);
      auto lines = WholeNumber(value, "lines", 0, 65535);
      if (!lines) return Refuse(lines.error().text(), request.id);
      motion.lines = *lines;
    }
  } else if (!trimmed.empty()) {
    int lines = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), lines);
    // The end has to be reached, so "12 mm" is refused rather than read as 12. A number too big
    // for int comes back as an error, and "-5" parses but falls to the sign test.
    if (error != std::errc() || end != trimmed.data() + trimmed.size() || lines < 0 ||
        lines > 65535) {
      return Refuse("the line count must be a whole number from 0 to 65535");
    }
    motion.lines = lines;
  }
  request.what = motion;
  return request;
}

}  // namespace

std::optional<std::string_view> PictureKind(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "a PNG picture";
  if (bytes.starts_with("\xff\xd8\xff")) return "a JPEG picture";
  // The size is tested first because substr throws when its start lies past the end. Bytes 4 to 7
  // hold the container's length and are not compared.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "a WebP picture";
  }
  if (bytes.starts_with("%PDF-")) return "a PDF document";
  return std::nullopt;
}

// The size limit applies to the message as received, before any decoding, so a picture in JSON is
// measured as base64. JSON and motions have parsers of their own; for the other kinds the whole
// payload is a single item with default style and no id.
std::expected<Request, Refusal> ParseRequest(RequestKind kind, std::string_view payload,
                                             const RequestLimits& limits) {
  if (payload.size() > limits.max_payload_bytes) {
    return Refuse("the message is too large (" + std::to_string(payload.size()) +
                  " bytes; at most " + std::to_string(limits.max_payload_bytes) + ")");
  }
  Request request;
  request.kind = kind;
  PrintItem item;
  std::optional<std::string> fault;
  switch (kind) {
    case RequestKind::kJson: return ParseJson(payload);
    case RequestKind::kEject:
    case RequestKind::kRetract: return ParseMotion(kind, payload, limits);
    case RequestKind::kText:
      item.kind = PrintItem::Kind::kText;
      fault = TextFault(payload, "text");
      break;
    case RequestKind::kMarkup:
      item.kind = PrintItem::Kind::kMarkup;
      fault = TextFault(payload, "markup");
      break;
    case RequestKind::kImage:
      item.kind = PrintItem::Kind::kImage;
      fault = PictureFault(payload);
      break;
  }
  if (fault) return Refuse(*fault);
  // The payload is only a view, so the request takes its own copy.
  item.content = std::string(payload);
  PrintRequest print;
  print.items.push_back(std::move(item));
  request.what = std::move(print);
  return request;
}

}  // namespace vorn::mqtt
