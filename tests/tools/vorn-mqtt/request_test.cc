// SPDX-License-Identifier: Apache-2.0
// Messages on the request topics read as what they ask, and every fault of a payload
// refused with its reason (and the request's id where it had one) before anything is
// converted: the size limit, empty or broken text, pictures of other kinds, JSON that
// does not parse, unknown keys, values of the wrong type or range.

#include "tools/vorn-mqtt/request.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "ipc/protocol.h"

namespace vorn::mqtt {
namespace {

using namespace std::string_literals;

// Feeds payloads to ParseRequest as they would arrive on each topic and checks the request or the
// refusal that comes back. A request holds either a PrintRequest with items and style or a
// MotionRequest with a direction and a line count; a refusal holds a reason and, where one could
// be read, the id. Raw topics give one item, while JSON can give several. This sample is just the
// eight-byte PNG signature and filler, which is enough because pictures are told apart by their
// leading bytes and not decoded here.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// Goes through a view with an explicit length, so zero bytes in a picture are encoded too.
std::string B64(std::string_view bytes) {
  return Base64Encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Throws if the request holds a motion, which fails the test. The reference points into the
// request, so that must outlive it.
const PrintRequest& Print(const Request& request) { return std::get<PrintRequest>(request.what); }

TEST(RawRequests, TextMarkupAndPicturesBecomeOneItem) {
  struct Case {
    RequestKind kind;
    std::string payload;
    PrintItem::Kind item;
  };
  // The literal with \x9f is split because the following "e" is a hex digit and would be taken
  // into the escape. The RIFF sample needs the s suffix: it holds zero bytes, and a plain literal
  // would end at the first.
  const Case cases[] = {
      {RequestKind::kText, "Milk\nEggs", PrintItem::Kind::kText},
      {RequestKind::kText, "Gr\xc3\xbc\xc3\x9f" "e", PrintItem::Kind::kText},
      {RequestKind::kMarkup, "<b>Bold</b>", PrintItem::Kind::kMarkup},
      {RequestKind::kImage, kPng, PrintItem::Kind::kImage},
      {RequestKind::kImage, "\xff\xd8\xff\xe0 jpeg", PrintItem::Kind::kImage},
      {RequestKind::kImage, "RIFF\x10\0\0\0WEBPVP8 "s, PrintItem::Kind::kImage},
      {RequestKind::kImage, "%PDF-1.7\n", PrintItem::Kind::kImage},
  };
  for (const Case& c : cases) {
    auto request = ParseRequest(c.kind, c.payload, {});
    ASSERT_TRUE(request.has_value()) << c.payload << ": " << request.error().reason;
    ASSERT_EQ(Print(*request).items.size(), 1u);
    EXPECT_EQ(Print(*request).items[0].kind, c.item);
    // Content is the payload byte for byte, with nothing trimmed or converted.
    EXPECT_EQ(Print(*request).items[0].content, c.payload);
    EXPECT_FALSE(request->id.has_value());
  }
}

TEST(RawRequests, RefusesWhatCannotPrint) {
  struct Case {
    RequestKind kind;
    std::string payload;
    std::string reason;
  };
  // Blanks alone count as empty text. The byte E9 on its own is Latin-1 and not valid UTF-8. The
  // WAVE sample opens with the same RIFF bytes as WebP, so the form name at offset 8 has to be
  // looked at as well.
  const Case cases[] = {
      {RequestKind::kText, "", "empty text: nothing to print"},
      {RequestKind::kText, " \n\t ", "empty text: nothing to print"},
      {RequestKind::kText, "caf\xe9", "text is not UTF-8"},
      {RequestKind::kMarkup, "", "empty markup: nothing to print"},
      {RequestKind::kImage, "", "empty image: nothing to print"},
      {RequestKind::kImage, "GIF89a....", "the image is not a PNG, JPEG, WebP or PDF file"},
      {RequestKind::kImage, "RIFF\x10\0\0\0WAVE"s, "the image is not a PNG, JPEG, WebP or PDF file"},
  };
  for (const Case& c : cases) {
    auto request = ParseRequest(c.kind, c.payload, {});
    ASSERT_FALSE(request.has_value()) << c.payload;
    EXPECT_EQ(request.error().reason, c.reason);
  }
}

TEST(RawRequests, APayloadOverTheLimitIsRefusedWhateverItHolds) {
  RequestLimits limits;
  limits.max_payload_bytes = 10;
  // Eleven letters would also be a bad picture, bad JSON and a bad line count. Getting the size as
  // the reason each time shows that the limit is checked first.
  for (RequestKind kind : {RequestKind::kText, RequestKind::kImage, RequestKind::kJson, RequestKind::kEject}) {
    auto over = ParseRequest(kind, std::string(11, 'a'), limits);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().reason, "the message is too large (11 bytes; at most 10)");
  }
  // The limit itself is allowed: 10 bytes pass where 11 do not.
  EXPECT_TRUE(ParseRequest(RequestKind::kText, std::string(10, 'a'), limits).has_value());
}

TEST(JsonRequests, AReceiptKeepsItsItemsInOrderWithItsOptionsAndId) {
  // The pieces join into one JSON text, with the picture spliced in as base64. The items array
  // sets the print order, and the options beside it apply to the request as a whole.
  const std::string payload = R"({"id":"r1","align":"centre","size":32,"font":"Serif","feed":40,)"
                              R"("dither":"atkinson","intensity":80,"mode":"4bpp","items":[)"
                              R"({"text":"Total 3.60"},{"qr":"https://example.org/4711"},)"
                              R"({"image":")" + B64(kPng) + R"("},{"markup":"<i>Thanks</i>"}]})";
  auto request = ParseRequest(RequestKind::kJson, payload, {});
  ASSERT_TRUE(request.has_value()) << request.error().reason;
  EXPECT_EQ(request->id, ipc::Value("r1"));
  const PrintRequest& print = Print(*request);
  ASSERT_EQ(print.items.size(), 4u);
  EXPECT_EQ(print.items[0].kind, PrintItem::Kind::kText);
  EXPECT_EQ(print.items[0].content, "Total 3.60");
  EXPECT_EQ(print.items[1].kind, PrintItem::Kind::kQrCode);
  EXPECT_EQ(print.items[1].content, "https://example.org/4711");
  EXPECT_EQ(print.items[2].kind, PrintItem::Kind::kImage);
  // The item holds the decoded picture and not its base64 text, so later steps see the same bytes
  // as from the raw image topic.
  EXPECT_EQ(print.items[2].content, kPng);
  EXPECT_EQ(print.items[3].kind, PrintItem::Kind::kMarkup);
  EXPECT_EQ(print.style.align, "centre");
  EXPECT_EQ(print.style.size, 32);
  EXPECT_EQ(print.style.font, "Serif");
  EXPECT_EQ(print.style.feed, 40);
  EXPECT_EQ(print.style.dither, "atkinson");
  EXPECT_EQ(print.style.intensity, 80);
  EXPECT_EQ(print.style.mode, "4bpp");
}

TEST(JsonRequests, ContentKeysPrintTextMarkupImageThenQrAndANumericIdStays) {
  // The keys are written in the reverse of the expected order, so the result can only come from
  // the fixed sequence text, markup, image, QR code.
  const std::string payload =
      R"({"qr":"code","image":")" + B64(kPng) + R"(","markup":"<b>m</b>","text":"t","id":7})";
  auto request = ParseRequest(RequestKind::kJson, payload, {});
  ASSERT_TRUE(request.has_value()) << request.error().reason;
  // JSON numbers compare as doubles here; the id must stay a number and not become the string "7".
  EXPECT_EQ(request->id, ipc::Value(7.0));
  const PrintRequest& print = Print(*request);
  ASSERT_EQ(print.items.size(), 4u);
  EXPECT_EQ(print.items[0].kind, PrintItem::Kind::kText);
  EXPECT_EQ(print.items[1].kind, PrintItem::Kind::kMarkup);
  EXPECT_EQ(print.items[2].kind, PrintItem::Kind::kImage);
  EXPECT_EQ(print.items[3].kind, PrintItem::Kind::kQrCode);
  // An option that was not given stays unset, which differs from any value a sender could choose.
  EXPECT_FALSE(print.style.size.has_value());
}

TEST(JsonRequests, RefusesFaultsWithTheirReasonAndTheRequestsId) {
  struct Case {
    std::string payload;
    std::string reason;
  };
  // One byte over the limit: 2954 against 2953, the most a QR code can hold in byte mode.
  const std::string long_qr(kMaxQrBytes + 1, 'x');
  // Payloads here hold one fault each, so the reason is unambiguous. 24.5 is refused and not
  // rounded. The base64 error counts from 0, so byte 3 is the blank after "not". Indexes in items
  // also start at 0, and a fault inside an item is prefixed with its place. An empty items array
  // is treated like a request with no content.
  const Case cases[] = {
      {R"({"id":"a","text":"x","colour":"red"})", "unknown key \"colour\""},
      {R"({"id":"a","text":5})", "\"text\" must be a string"},
      {R"({"id":"a","text":"  "})", "empty text: nothing to print"},
      {R"({"id":"a","size":"big","text":"x"})", "\"size\" must be a whole number from 4 to 1000"},
      {R"({"id":"a","size":3,"text":"x"})", "\"size\" must be a whole number from 4 to 1000"},
      {R"({"id":"a","size":24.5,"text":"x"})", "\"size\" must be a whole number from 4 to 1000"},
      {R"({"id":"a","intensity":101,"text":"x"})", "\"intensity\" must be a whole number from 0 to 100"},
      {R"({"id":"a","feed":-1,"text":"x"})", "\"feed\" must be a whole number from 0 to 65535"},
      {R"({"id":"a","align":"middle","text":"x"})", "\"align\" must be one of left, centre, center, right"},
      {R"({"id":"a","mode":"8bpp","text":"x"})", "\"mode\" must be one of 1bpp, 4bpp"},
      {R"({"id":"a","dither":true,"text":"x"})",
       "\"dither\" must be one of auto, floyd-steinberg, atkinson, stucki, ordered, threshold"},
      {R"({"id":"a","font":"","text":"x"})", "\"font\" must name a font"},
      {R"({"id":"a","image":"not base64!"})",
       "\"image\" is not base64: illegal base64 data at input byte 3"},
      {R"({"id":"a","image":")" + B64("GIF89a") + R"("})", "the image is not a PNG, JPEG, WebP or PDF file"},
      {R"({"id":"a","qr":""})", "empty QR code: nothing to encode"},
      {R"({"id":"a","qr":")" + long_qr + R"("})", "the QR code's text is too long (2954 bytes; at most 2953)"},
      {R"({"id":"a","items":{"text":"x"}})", "\"items\" must be an array"},
      {R"({"id":"a","items":[{"text":"x","qr":"y"}]})",
       "items[0] must be an object with one of text, markup, image or qr"},
      {R"({"id":"a","items":[{"text":"x"},{"photo":"y"}]})",
       "items[1] must be an object with one of text, markup, image or qr"},
      {R"({"id":"a","items":[{"text":""}]})", "items[0]: empty text: nothing to print"},
      {R"({"id":"a","items":[{"text":"x"}],"text":"y"})",
       "give the content either in \"items\" or as text, markup, image and qr, not both"},
      {R"({"id":"a","items":[]})", "nothing to print: give text, markup, image, qr or items"},
      {R"({"id":"a","size":12})", "nothing to print: give text, markup, image, qr or items"},
  };
  for (const Case& c : cases) {
    auto request = ParseRequest(RequestKind::kJson, c.payload, {});
    ASSERT_FALSE(request.has_value()) << c.payload;
    EXPECT_EQ(request.error().reason, c.reason) << c.payload;
    // The id must survive whichever check fails, since the sender needs it to match the refusal to
    // its request.
    EXPECT_EQ(request.error().id, ipc::Value("a")) << c.payload;
  }
}

TEST(JsonRequests, RefusesWhatIsNoObjectWithoutAnId) {
  struct Case {
    std::string payload;
    std::string reason_start;
  };
  // There is no id to report when the text does not parse or is not an object, and in the last
  // case the id itself is the fault.
  const Case cases[] = {
      {R"({"text":"x")", "the request is not JSON: "},
      {"Milk", "the request is not JSON: "},
      {"", "the request is not JSON: "},
      {R"(["text","x"])", "the request must be a JSON object"},
      {R"({"id":["x"],"text":"x"})", "\"id\" must be a string or a number"},
  };
  for (const Case& c : cases) {
    auto request = ParseRequest(RequestKind::kJson, c.payload, {});
    ASSERT_FALSE(request.has_value()) << c.payload;
    // Compares only the beginning, because the JSON parser's own explanation follows the colon.
    EXPECT_TRUE(request.error().reason.starts_with(c.reason_start)) << request.error().reason;
    EXPECT_FALSE(request.error().id.has_value());
  }
}

TEST(MotionRequests, TakeACountAJsonObjectOrTheDefault) {
  RequestLimits limits;
  // Set to a value that no payload below spells out, so 120 in a result can only be the default.
  limits.default_lines = 120;
  struct Case {
    RequestKind kind;
    std::string payload;
    int lines;
    std::optional<ipc::Value> id;
  };
  // The default applies both to an empty payload and to an object without "lines". Blanks and line
  // ends around a plain count are ignored, and 65535 is the highest count allowed.
  const Case cases[] = {
      {RequestKind::kEject, "", 120, std::nullopt},
      {RequestKind::kEject, "40", 40, std::nullopt},
      {RequestKind::kRetract, " 65535\n", 65535, std::nullopt},
      {RequestKind::kEject, R"({"id":"e1","lines":12})", 12, ipc::Value("e1")},
      {RequestKind::kRetract, R"({"id":"r1"})", 120, ipc::Value("r1")},
  };
  for (const Case& c : cases) {
    auto request = ParseRequest(c.kind, c.payload, limits);
    ASSERT_TRUE(request.has_value()) << c.payload << ": " << request.error().reason;
    const auto& motion = std::get<MotionRequest>(request->what);
    // Both directions share one type, and this flag is what tells them apart.
    EXPECT_EQ(motion.eject, c.kind == RequestKind::kEject);
    EXPECT_EQ(motion.lines, c.lines) << c.payload;
    EXPECT_EQ(request->id, c.id);
  }
}

TEST(MotionRequests, RefuseCountsThatAreNoLineCount) {
  // The entire payload must be the number: "12 lines" is refused and not read as 12. 65536 is the
  // first count above the range.
  for (const char* payload : {"-1", "65536", "ten", "4.5", "12 lines"}) {
    auto request = ParseRequest(RequestKind::kEject, payload, {});
    ASSERT_FALSE(request.has_value()) << payload;
    EXPECT_EQ(request.error().reason, "the line count must be a whole number from 0 to 65535");
  }
  // An object is checked key by key like a print request, so its fault names the key and keeps the
  // id.
  auto unknown = ParseRequest(RequestKind::kEject, R"({"id":"m","count":3})", {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().reason, "unknown key \"count\"");
  EXPECT_EQ(unknown.error().id, ipc::Value("m"));
  auto range = ParseRequest(RequestKind::kRetract, R"({"lines":70000})", {});
  ASSERT_FALSE(range.has_value());
  // Inside an object the message names the "lines" key, unlike the wording for a plain count.
  EXPECT_EQ(range.error().reason, "\"lines\" must be a whole number from 0 to 65535");
}

}  // namespace
}  // namespace vorn::mqtt
