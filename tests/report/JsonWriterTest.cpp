#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "report/JsonWriter.h"

namespace q64 {
namespace {

// Runs calls once counting and once into a buffer of exactly that size, as
// the report does, and returns the text; the two passes must agree.
std::string Written(const std::function<void(JsonWriter&)>& calls, bool* ok = nullptr) {
  JsonWriter counter(nullptr, 0);
  calls(counter);
  std::vector<uint8_t> buffer(counter.Size());
  JsonWriter writer(buffer.data(), buffer.size());
  calls(writer);
  EXPECT_EQ(writer.Size(), counter.Size());
  if (ok != nullptr) *ok = writer.Ok() && counter.Ok();
  return std::string(buffer.begin(), buffer.end());
}

TEST(JsonWriter, StringsAreEscapedAndUtf8) {
  struct Case {
    std::u16string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {u"plain", "\"plain\""},
      {u"a\"b\\c", "\"a\\\"b\\\\c\""},
      {u"line\r\nend\ttab", "\"line\\r\\nend\\ttab\""},
      {std::u16string(1, u'\x01') + u"\x1f\x7f", "\"\\u0001\\u001F\\u007F\""},
      {u"\u00e9\u20ac", "\"\xC3\xA9\xE2\x82\xAC\""},
      {u"\U0001F600", "\"\xF0\x9F\x98\x80\""},  // a surrogate pair, joined
      {std::u16string(1, char16_t(0xD800)) + u"x", "\"\xEF\xBF\xBDx\""},  // lone high
      {std::u16string(1, char16_t(0xDC00)), "\"\xEF\xBF\xBD\""},          // lone low
      {std::u16string(u"a\0b", 3), "\"a\\u0000b\""},  // a NUL inside a counted text
  };
  for (const Case& c : cases) {
    std::string text = Written([&](JsonWriter& w) {
      w.BeginArray();
      w.String(c.text.data(), c.text.size());
      w.EndArray();
    });
    EXPECT_EQ(text, "[\n  " + c.json + "\n]\n") << c.json;
  }
  // ASCII texts: bytes above 0x7F are no ASCII and never pass through raw.
  EXPECT_EQ(Written([](JsonWriter& w) {
              w.BeginArray();
              w.String("Dec \xff");
              w.EndArray();
            }),
            "[\n  \"Dec \xEF\xBF\xBD\"\n]\n");
}

TEST(JsonWriter, NumbersHexAndBytes) {
  std::string text = Written([](JsonWriter& w) {
    w.BeginArray();
    w.Number(0);
    w.Number(18446744073709551615ull);
    w.Hex(0);
    w.Hex(0x80);
    w.Hex(0xFFFFFFFFFFFFFFFFull);
    const uint8_t bytes[] = {0x00, 0xAB, 0x0F};
    w.Bytes(bytes, sizeof bytes);
    w.Bytes(bytes, 0);
    w.Bool(true);
    w.Null();
    w.EndArray();
  });
  EXPECT_EQ(text,
            "[\n  0,\n  18446744073709551615,\n  \"0x0\",\n  \"0x80\",\n"
            "  \"0xFFFFFFFFFFFFFFFF\",\n  \"00AB0F\",\n  \"\",\n  true,\n  null\n]\n");
}

TEST(JsonWriter, LayoutOfNestedAndEmptyContainers) {
  std::string text = Written([](JsonWriter& w) {
    w.BeginObject();
    w.Key("a");
    w.BeginObject();
    w.EndObject();
    w.Key("b");
    w.BeginArray();
    w.EndArray();
    w.Key("c");
    w.BeginArray();
    w.BeginObject();
    w.Key("d");
    w.Number(1);
    w.EndObject();
    w.EndArray();
    w.EndObject();
  });
  EXPECT_EQ(text,
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {\n      \"d\": 1\n    }\n  ]\n}\n");
}

TEST(JsonWriter, CallsOutOfOrderAreReported) {
  const std::vector<std::function<void(JsonWriter&)>> misuses = {
      [](JsonWriter& w) {  // a value where a member name is due
        w.BeginObject();
        w.Number(1);
        w.EndObject();
      },
      [](JsonWriter& w) {  // a name in an array
        w.BeginArray();
        w.Key("x");
        w.EndArray();
      },
      [](JsonWriter& w) {  // a name without its value
        w.BeginObject();
        w.Key("x");
        w.EndObject();
      },
      [](JsonWriter& w) {  // the wrong bracket
        w.BeginObject();
        w.EndArray();
      },
      [](JsonWriter& w) { w.EndObject(); },  // a close without an open
      [](JsonWriter& w) {                    // a second top-level value
        w.BeginArray();
        w.EndArray();
        w.BeginArray();
      },
      [](JsonWriter& w) {  // deeper than the writer keeps track of
        for (uint32_t i = 0; i <= JsonWriter::kMaxDepth; ++i) w.BeginArray();
      },
  };
  for (size_t i = 0; i < misuses.size(); ++i) {
    bool ok = true;
    Written(misuses[i], &ok);
    EXPECT_FALSE(ok) << "misuse " << i;
  }
}

TEST(JsonWriter, NeverWritesPastTheCapacity) {
  uint8_t buffer[8];
  for (uint8_t& b : buffer) b = 0xEE;
  JsonWriter w(buffer, 4);
  w.BeginArray();
  w.String("longer than four bytes");
  w.EndArray();
  EXPECT_FALSE(w.Ok());
  EXPECT_GT(w.Size(), 4u);
  for (size_t i = 4; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
}

}  // namespace
}  // namespace q64
