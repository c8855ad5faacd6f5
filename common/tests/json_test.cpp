/*
 * Tests how texts become records, how records are written back, and which error or limit stops a
 * text. The fixture records bind members to keys through field tables, and the Codec
 * specialisations after them take over for types that read and write themselves. The tests run
 * decode, decodeInto or decodeInPlace and compare the outcome with a wanted value, with what
 * Document::parse makes of the same text, or with a second reader picked by a larger maxDepth. The
 * specialisations have to stand before the tests, because C++ wants them declared before the first
 * use that would instantiate the template.
 */
#include "common/json.hpp"
#include "common/json_dom.hpp"
#include "common/json_in_place.hpp"
#include "common/json_lenient.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace fixture {

// The smallest record here; it serves as a list element, a map value, a pointer's target and a
// plain member.
struct Slot {
  int64_t id = 0;
  std::string version;
};
OSTREL_JSON_FIELDS(Slot, field("Id", &Slot::id), field("Version", &Slot::version))

struct Device {
  // The defaults of name and count are neither empty nor zero, so a test can tell a member that
  // was left alone from one overwritten with an empty value.
  std::string name = "unset";
  int64_t count = 7;
  std::optional<bool> enabled;
  std::vector<Slot> devices;
  std::map<std::string, int64_t> tags;
};
OSTREL_JSON_FIELDS(Device, field("Name", &Device::name), field("Count", &Device::count),
                   field("Enabled", &Device::enabled), field("Devices", &Device::devices),
                   field("Tags", &Device::tags))

// Two fields differing only in case: an exact key goes to its own field.
struct Cased {
  std::string upper;
  std::string lower;
};
// The order of the table matters: a key that matches neither name exactly, such as NAME, goes to
// the first field that matches when case is ignored, which is upper.
OSTREL_JSON_FIELDS(Cased, field("Name", &Cased::upper), field("name", &Cased::lower))

// Names of every length class the member look-up compares differently.
struct Lengths {
  // The lengths lie on both sides of 4, 8 and 16 bytes: 3 and 4, then 7, 8 and 9, then 17.
  int64_t n1 = 0, n3 = 0, n4 = 0, n7 = 0, n8 = 0, n9 = 0, n17 = 0;
};
OSTREL_JSON_FIELDS(Lengths, field("a", &Lengths::n1), field("abc", &Lengths::n3),
                   field("abcd", &Lengths::n4), field("abcdefg", &Lengths::n7),
                   field("abcdefgh", &Lengths::n8), field("abcdefghi", &Lengths::n9),
                   field("abcdefghijklmnopq", &Lengths::n17))

struct Numbers {
  // The keys equal the member names, which lets a test build its text from a name such as i64 and
  // aim one literal at several types.
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double f64 = 0;
  float f32 = 0;
};
OSTREL_JSON_FIELDS(Numbers, field("i8", &Numbers::i8), field("u8", &Numbers::u8),
                   field("i32", &Numbers::i32), field("u32", &Numbers::u32),
                   field("i64", &Numbers::i64), field("u64", &Numbers::u64),
                   field("f64", &Numbers::f64), field("f32", &Numbers::f32))

struct Kept {
  common::json::RawJson raw;
  common::json::Number number;
  // A null leaves this optional empty, while the plain raw member keeps the four letters null as
  // its text.
  std::optional<common::json::RawJson> maybe;
};
OSTREL_JSON_FIELDS(Kept, field("Raw", &Kept::raw), field("Number", &Kept::number),
                   field("Maybe", &Kept::maybe))

struct Node {
  std::string name;
  // A record that holds a list of itself lets a text nest through records. One level costs two
  // steps of depth, the object and its Children array.
  std::vector<Node> children;
};
OSTREL_JSON_FIELDS(Node, field("Name", &Node::name), field("Children", &Node::children, omitEmpty))

enum class Level { kLow, kHigh };
// The names are matched with their case, unlike keys: High is read, while high is an error.
OSTREL_JSON_ENUM(Level, {Level::kLow, "Low"}, {Level::kHigh, "High"})

// Accepts a number or a numeric string, like the lenient readers of peers that quote numbers.
struct FlexInt {
  int64_t value = 0;
};

// Tells a present null from an absent member, which the plain rules cannot.
struct Presence {
  // Three outcomes are told apart: an absent member leaves both flags false, a null sets both, and
  // another value sets present alone.
  bool present = false;
  bool null = false;
};
// Keeps a whole sub-tree as the codec saw it, written compact.
struct Tree {
  std::string seen;
};
struct WithTree {
  Tree tree;
  // The elements of a vector of bool are packed bits reached through proxies, so a reader cannot
  // bind a plain bool reference to one as it can with other lists.
  std::vector<bool> flags;
};
OSTREL_JSON_FIELDS(WithTree, field("Tree", &WithTree::tree), field("Flags", &WithTree::flags))

// One text or a list of texts, or an object of slots with raw text; a codec reads it, from a built
// value (kEvents false) or from the reader's events, and both forms must give the same.
template <bool kEvents> struct Lenient {
  std::vector<std::string> names;
  std::vector<Slot> slots;
  common::json::RawJson raw;
};
// Holds the key table for the object form under a type of its own, so that Lenient itself is still
// read by its codec. The table names members of the base, which lets the same table fill either a
// LenientFields or a plain Lenient of the events kind.
struct LenientFields : Lenient<true> {};
OSTREL_JSON_FIELDS(LenientFields, field("Slots", &Lenient<true>::slots),
                   field("Raw", &Lenient<true>::raw))
template <bool kEvents> struct WithLenient {
  std::vector<Lenient<kEvents>> items;
  common::json::RawJson kept;  // texts are kept, so numbers outside the codec keep their spelling
};
// The two tables have to name the same keys, since one text is decoded through both and the
// results are compared.
OSTREL_JSON_FIELDS(WithLenient<false>, field("Items", &WithLenient<false>::items),
                   field("Kept", &WithLenient<false>::kept))
OSTREL_JSON_FIELDS(WithLenient<true>, field("Items", &WithLenient<true>::items),
                   field("Kept", &WithLenient<true>::kept))

struct WithPresence {
  Presence mode;
};
OSTREL_JSON_FIELDS(WithPresence, field("Mode", &WithPresence::mode))

struct Omit {
  // One member for each kind of type that omitEmpty has to judge. They keep their empty values by
  // default, so a fresh record shows at once which kinds are skipped.
  bool flag = false;
  int64_t number = 0;
  double real = 0;
  std::string text;
  std::vector<int> list;
  std::map<std::string, int> map;
  std::optional<int> maybe;
  std::shared_ptr<const Slot> pointer;
  common::json::RawJson raw;
  Slot record;  // records are never empty
  FlexInt flex;
  Level level = Level::kLow;
};
// The codec of FlexInt answers for flex through isEmpty, and level counts as empty at kLow, its
// zero value.
OSTREL_JSON_FIELDS(Omit, field("flag", &Omit::flag, omitEmpty),
                   field("number", &Omit::number, omitEmpty), field("real", &Omit::real, omitEmpty),
                   field("text", &Omit::text, omitEmpty), field("list", &Omit::list, omitEmpty),
                   field("map", &Omit::map, omitEmpty), field("maybe", &Omit::maybe, omitEmpty),
                   field("pointer", &Omit::pointer, omitEmpty), field("raw", &Omit::raw, omitEmpty),
                   field("record", &Omit::record, omitEmpty), field("flex", &Omit::flex, omitEmpty),
                   field("level", &Omit::level, omitEmpty))

struct Base {
  std::string id;
};
struct Derived : Base {
  Level level = Level::kLow;
  FlexInt size;
  std::shared_ptr<const Slot> slot;
  std::unordered_map<std::string, std::string> labels;
};
// Id belongs to the base class, so its member pointer has the type of a pointer into Base. The
// table has to accept that beside the pointers into Derived.
OSTREL_JSON_FIELDS(Derived, field("Id", &Derived::id), field("Level", &Derived::level),
                   field("Size", &Derived::size), field("Slot", &Derived::slot),
                   field("Labels", &Derived::labels))

// A list of devices carried as a JSON text inside a string, decoded where it is read: a decode
// running inside another.
struct Embedded {
  std::vector<Device> devices;
};
// The lists before and after the embedded text show whether the outer decode carries on
// undisturbed once the inner one has run in the middle of it.
struct Envelope {
  std::vector<Device> before;
  Embedded inner;
  std::vector<Device> after;
};
OSTREL_JSON_FIELDS(Envelope, field("Before", &Envelope::before), field("Inner", &Envelope::inner),
                   field("After", &Envelope::after))

// A peer's own key order and member set over Device, for a holder whose bytes are fixed.
struct PeerDeviceKeys {};
// The table hangs on an empty tag type but points into Device. Through it a Device is written with
// Tags first and without Count, Enabled and Devices.
OSTREL_JSON_FIELDS(PeerDeviceKeys, field("Tags", &Device::tags, omitEmpty),
                   field("Name", &Device::name))
struct Holder {
  Device device;
  std::optional<Device> spare;
  std::optional<Device> missing;
};
// The three members cover a plain record, an optional that is written as null when empty, and an
// optional that omitEmpty leaves out.
OSTREL_JSON_FIELDS(Holder, field("Device", &Holder::device, encodeAs<PeerDeviceKeys>),
                   field("Spare", &Holder::spare, encodeAs<PeerDeviceKeys>),
                   field("Missing", &Holder::missing, omitEmpty, encodeAs<PeerDeviceKeys>))

struct Loose {
  common::json::Lenient<bool> flag;
  common::json::Lenient<std::string> text;
  // Leniency applies at two levels: a list of the wrong type counts as absent as a whole, while a
  // wrong element loses only itself.
  common::json::Lenient<std::vector<common::json::Lenient<std::string>>> list;
};
OSTREL_JSON_FIELDS(Loose, field("flag", &Loose::flag), field("text", &Loose::text),
                   field("list", &Loose::list))

// A list of long records beside a short list of texts.
struct Shelf {
  std::vector<Slot> slots;
  std::vector<std::string> labels;
};
OSTREL_JSON_FIELDS(Shelf, field("Slots", &Shelf::slots), field("Labels", &Shelf::labels))

}  // namespace fixture

template <> struct common::json::Codec<fixture::Embedded> {
  static common::Status read(const rapidjson::Value& value, fixture::Embedded& out) {
    // The type is tested first because GetString is valid only on a string value; RapidJSON
    // asserts otherwise.
    if (!value.IsString()) return common::Error("not a text");
    // The length is passed along, so the text does not end early at a NUL byte. No options are
    // given, so the inner decode runs under the default limits whatever the outer call was given.
    return common::json::decodeInto(std::string_view(value.GetString(), value.GetStringLength()),
                                    out.devices);
  }
  static void write(common::json::Writer& writer, const fixture::Embedded& value) {
    // The list is encoded to a text and that text is written as a string, so its quotes are
    // escaped a second time. Reading the string undoes that before the inner decode starts.
    writer.string(common::json::encode(value.devices));
  }
};

template <> struct common::json::Codec<fixture::FlexInt> {
  static common::Status read(const rapidjson::Value& value, fixture::FlexInt& out) {
    // A fraction or a number beyond int64 fails this test and, not being a string either, ends in
    // the error at the bottom.
    if (value.IsInt64()) {
      out.value = value.GetInt64();
      return common::okStatus();
    }
    if (value.IsString()) {
      std::string_view text(value.GetString(), value.GetStringLength());
      int64_t number = 0;
      auto result = std::from_chars(text.data(), text.data() + text.size(), number);
      // from_chars stops without an error at the first character that is no digit: for 4x it gives
      // 4 and a pointer to the x. Only the check that the pointer reached the end rejects such a
      // text. An empty string fails through ec, and out stays as it was in both cases.
      if (result.ec == std::errc() && result.ptr == text.data() + text.size()) {
        out.value = number;
        return common::okStatus();
      }
    }
    return common::Error("value is neither a number nor a numeric string");
  }
  static void write(common::json::Writer& writer, const fixture::FlexInt& value) {
    writer.int64(value.value);
  }
  // Lets omitEmpty judge the type; without an answer from the codec the record's one number would
  // mean nothing to it.
  static bool isEmpty(const fixture::FlexInt& value) { return value.value == 0; }
};

template <> struct common::json::Codec<fixture::Presence> {
  // Asks for a null to be passed to read. Under the plain rule a null leaves the member alone, and
  // present could then not be set.
  static constexpr bool kReadsNull = true;
  static common::Status read(const rapidjson::Value& value, fixture::Presence& out) {
    out.present = true;
    out.null = value.IsNull();
    return common::okStatus();
  }
  static void write(common::json::Writer& writer, const fixture::Presence&) { writer.null(); }
};

template <> struct common::json::Codec<fixture::Tree> {
  static common::Status read(const rapidjson::Value& value, fixture::Tree& out) {
    // Refusing the empty object gives the tests a failure that comes from a codec after its
    // sub-tree was read, to check that the member's path is put before the codec's own words.
    if (value.IsObject() && value.MemberCount() == 0) return common::Error("empty tree");
    std::string text;
    // No indent and no HTML escaping, so the kept text can be compared with a short literal.
    common::json::Writer writer(text, {.indent = "", .escapeHtml = false});
    writer.value(value);
    out.seen = text;
    return common::okStatus();
  }
  static void write(common::json::Writer& writer, const fixture::Tree&) { writer.null(); }
};

// Both forms accept the same inputs: a string becomes a list of one name, an array becomes the
// names, and the rest goes to the field table, which rejects a number or a bool as not being an
// object.
template <bool kEvents> struct common::json::Codec<fixture::Lenient<kEvents>> {
  using Value = fixture::Lenient<kEvents>;
  static common::Status read(const rapidjson::Value& value, Value& out) {
    if (value.IsString()) {
      out.names = {std::string(value.GetString(), value.GetStringLength())};
      return common::okStatus();
    }
    if (value.IsArray()) return common::json::decodeValue(value, out.names);
    fixture::LenientFields fields;
    // What out already holds is moved into the helper first, so that a member which is absent or
    // null keeps its earlier value, just as it would when read in place.
    fields.slots = std::move(out.slots);
    fields.raw = std::move(out.raw);
    common::Status status = common::json::decodeValue(value, fields);
    // The members go back before the status is returned, also after a failure; otherwise out would
    // be left with moved-from members.
    out.slots = std::move(fields.slots);
    out.raw = std::move(fields.raw);
    return status;
  }
  // The constraint removes this method from the form with kEvents false, so that form can only be
  // read from a built value. A container that is not an object is an array and fills the names.
  static bool open(common::json::Container& container, Value& out) requires kEvents {
    if (!container.isObject()) return container.read(out.names);
    return container.readFields<fixture::LenientFields>(out);
  }
  static void write(common::json::Writer& writer, const Value& value) {
    writer.startArray();
    writer.write(value.names);
    writer.write(value.slots);
    // The raw text is written as a string and not as JSON, so a difference in spelling alone, such
    // as 1.50 against 1.5, shows when two encodings are compared.
    writer.string(value.raw.text);
    writer.endArray();
  }
};

namespace {

using common::json::decode;
using common::json::DecodeError;
using common::json::encode;
using fixture::Device;

TEST(JsonDecode, KeysMatchIgnoringCaseLaterDuplicateWinsUnknownIgnored) {
  // NAME and name both match the field Name, so the second one overwrites a with b. The object
  // under Unknown must be skipped whole, with its nested null.
  auto device = decode<Device>(
      R"({"NAME":"a","name":"b","count":3,"Unknown":{"deep":[1,2,{"x":null}]},"DEVICES":[{"id":1}]})");
  ASSERT_TRUE(device.ok()) << device.error().text();
  EXPECT_EQ(device->name, "b");
  EXPECT_EQ(device->count, 3);
  ASSERT_EQ(device->devices.size(), 1u);
  EXPECT_EQ(device->devices[0].id, 1);

  struct Case {
    const char* json;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      {R"({"Name":"U","name":"L"})", "U", "L"},  // each exact key to its own field
      {R"({"name":"L","Name":"U"})", "U", "L"},
      {R"({"NAME":"x"})", "x", ""},  // no exact field: the first folded one
  };
  for (const Case& c : cases) {
    auto cased = decode<fixture::Cased>(c.json);
    ASSERT_TRUE(cased.ok()) << c.json;
    EXPECT_EQ(cased->upper, c.upper) << c.json;
    EXPECT_EQ(cased->lower, c.lower) << c.json;
  }

  // Members in any order, repeated; map keys unsorted and repeated, a repeated record replaced
  // whole.
  auto shuffled = decode<Device>(
      R"({"Tags":{"b":1,"a":2,"b":3,"A":4},"Count":2,"Name":"x","devices":[],"Count":5,"Enabled":true})");
  ASSERT_TRUE(shuffled.ok()) << shuffled.error().text();
  EXPECT_EQ(shuffled->name, "x");
  EXPECT_EQ(shuffled->count, 5);
  EXPECT_EQ(shuffled->enabled, true);
  // Map keys are data and are not folded: A and a stay two entries, while the repeated b keeps its
  // later value 3.
  EXPECT_EQ(shuffled->tags, (std::map<std::string, int64_t>{{"A", 4}, {"a", 2}, {"b", 3}}));
  auto slots =
      decode<std::map<std::string, fixture::Slot>>(R"({"s":{"Id":1,"Version":"v"},"s":{"Id":2}})");
  ASSERT_TRUE(slots.ok());
  ASSERT_EQ(slots->size(), 1u);
  EXPECT_EQ(slots->begin()->second.id, 2);
  // An empty version proves that the second s started from a fresh Slot; filling the first one
  // again would have left v in place.
  EXPECT_EQ(slots->begin()->second.version, "");
}

TEST(JsonDecode, MemberNamesMatchOnlyWhole) {
  using fixture::Lengths;
  const std::pair<std::string, int64_t Lengths::*> names[] = {{"a", &Lengths::n1},
                                                              {"abc", &Lengths::n3},
                                                              {"abcd", &Lengths::n4},
                                                              {"abcdefg", &Lengths::n7},
                                                              {"abcdefgh", &Lengths::n8},
                                                              {"abcdefghi", &Lengths::n9},
                                                              {"abcdefghijklmnopq", &Lengths::n17}};
  for (const auto& [name, member] : names) {
    auto whole = decode<Lengths>("{\"" + name + "\":1}");
    ASSERT_TRUE(whole.ok()) << name;
    EXPECT_EQ((*whole).*member, 1) << name;
    // One byte off, first, middle or last: an unknown key.
    for (const size_t at : {size_t{0}, name.size() / 2, name.size() - 1}) {
      std::string off = name;
      // No field name holds this character, so the changed key cannot match another field by
      // chance. In the name of one letter all three positions are the same byte.
      off[at] = '#';
      auto other = decode<Lengths>("{\"" + off + "\":1}");
      ASSERT_TRUE(other.ok()) << off;
      // Comparing the encodings checks all seven members at once for a value that landed in the
      // wrong place.
      EXPECT_EQ(encode(*other), encode(Lengths{})) << off;
    }
  }
}

TEST(JsonDecode, AbsentAndNullKeepDefaultsOptionalTellsPresence) {
  auto absent = decode<Device>("{}");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->name, "unset");
  EXPECT_EQ(absent->count, 7);
  EXPECT_FALSE(absent->enabled.has_value());

  auto nulls =
      decode<Device>(R"({"Name":null,"Count":null,"Enabled":null,"Devices":null,"Tags":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(nulls->name, "unset");
  EXPECT_EQ(nulls->count, 7);
  EXPECT_FALSE(nulls->enabled.has_value());

  auto present = decode<Device>(R"({"Enabled":false})");
  ASSERT_TRUE(present.ok());
  ASSERT_TRUE(present->enabled.has_value());
  EXPECT_FALSE(*present->enabled);

  // A null as the whole text follows the member rule: it succeeds and leaves a default record.
  EXPECT_TRUE(decode<Device>("null").ok());
}

TEST(JsonDecode, WrongTypeFailsWithFieldPathAndPayload) {
  struct Case {
    const char* json;
    const char* path;
    const char* expected;
    const char* actual;
  };
  // Paths spell a key as the field table does and not as the text does: devices in the input is
  // reported as Devices[1]. List indexes count from zero, map entries are joined with a dot, and a
  // wrong root has an empty path.
  const Case cases[] = {
      {R"({"Name":5})", "Name", "string", "number 5"},
      {R"({"Count":"5"})", "Count", "int64", "string"},
      {R"({"Count":1.5})", "Count", "int64", "number 1.5"},
      {R"({"Enabled":"true"})", "Enabled", "bool", "string"},
      {R"({"Devices":{}})", "Devices", "array", "object"},
      {R"({"Devices":[{"Id":1},{"Id":2},{"Id":3},{"Id":4,"Version":[]}]})", "Devices[3].Version",
       "string", "array"},
      {R"({"devices":[{"id":1},"x"]})", "Devices[1]", "object", "string"},
      {R"({"Tags":{"a":1,"b":true}})", "Tags.b", "int64", "bool"},
      {R"([1])", "", "object", "array"},
  };
  for (const Case& c : cases) {
    auto result = decode<Device>(c.json);
    ASSERT_FALSE(result.ok()) << c.json;
    const DecodeError* error = result.error().as<DecodeError>();
    // as gives a null pointer when the error is of another kind, so the test must stop here before
    // it reads the fields.
    ASSERT_NE(error, nullptr) << c.json;
    EXPECT_EQ(error->path, c.path) << c.json;
    EXPECT_EQ(error->expected, c.expected) << c.json;
    EXPECT_EQ(error->actual, c.actual) << c.json;
  }
  auto result = decode<Device>(R"({"Devices":[{},{"Version":1}]})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Devices[1].Version: expected string, got number 1");
}

TEST(JsonDecode, IntegersAreWholeAndInRange) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Integer members take only literals without a fraction or an exponent, so 1.0 and 1e3 are
  // refused although their values are whole. The other failures lie one step outside a type's
  // range, such as 128 for int8 and 256 for uint8. 1e39 is past the largest float, about 3.4e38,
  // but would fit a double.
  const Case cases[] = {
      {R"({"i64":9223372036854775807})", true},
      {R"({"i64":-9223372036854775808})", true},
      {R"({"i64":9223372036854775808})", false},
      {R"({"u64":18446744073709551615})", true},
      {R"({"u64":18446744073709551616})", false},
      {R"({"u64":-1})", false},
      {R"({"i64":1.5})", false},
      {R"({"i64":1e3})", false},
      {R"({"i64":1.0})", false},
      {R"({"i64":-0})", true},
      {R"({"i8":127})", true},
      {R"({"i8":128})", false},
      {R"({"i8":-129})", false},
      {R"({"u8":255})", true},
      {R"({"u8":256})", false},
      {R"({"i32":-2147483649})", false},
      {R"({"u32":4294967296})", false},
      {R"({"f64":1e3})", true},
      {R"({"f64":12345678901234567890123})", true},
      {R"({"f32":1e39})", false},
      {R"({"f64":1e400})", false},  // not representable: refused by the parser
      {R"({"i64":-1E2})", false},
      {R"({"i64":12345678901234567.0})", false},
      {R"({"i64":1234567890123456789.0})", false},
  };
  for (const Case& c : cases) {
    auto result = decode<fixture::Numbers>(c.json);
    EXPECT_EQ(result.ok(), c.ok) << c.json << (result.ok() ? "" : " " + result.error().text());
  }
  auto numbers =
      decode<fixture::Numbers>(R"({"u64":18446744073709551615,"i8":-128,"f64":0.1,"f32":0.1})");
  ASSERT_TRUE(numbers.ok());
  EXPECT_EQ(numbers->u64, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(numbers->i8, -128);
  EXPECT_EQ(numbers->f64, 0.1);
  // The wanted value is a float literal, because the double 0.1 is a different number from the
  // float nearest to it.
  EXPECT_EQ(numbers->f32, 0.1f);
  // Up to 18 digits and from 19 on, integers read alike.
  struct Exact {
    const char* json;
    int64_t i64;
    uint64_t u64;
  };
  // 18 digits cannot overflow an int64, since 999999999999999999 is below 9223372036854775807,
  // while 19 digits can. The two rows sit on either side of that border and differ by one in
  // value.
  const Exact exact[] = {
      {R"({"i64":-999999999999999999,"u64":999999999999999999,"f64":-12})", -999999999999999999,
       999999999999999999u},
      {R"({"i64":-1000000000000000000,"u64":1000000000000000000,"f64":-12})", -1000000000000000000,
       1000000000000000000u},
  };
  for (const Exact& c : exact) {
    auto read = decode<fixture::Numbers>(c.json);
    ASSERT_TRUE(read.ok()) << c.json;
    EXPECT_EQ(read->i64, c.i64) << c.json;
    EXPECT_EQ(read->u64, c.u64) << c.json;
    EXPECT_EQ(read->f64, -12.0) << c.json;
  }
  // Fractions and exponents, short and long, read as the nearest double.
  const std::pair<const char*, double> reals[] = {
      {"-0.5", -0.5},
      {"1E2", 100.0},
      {"7e-1", 0.7},
      {"1234.5714285714287", 1234.5714285714287},
      {"12345678901234567.5", 12345678901234567.5},
      {"-123456789012345678901.25e-3", -123456789012345678.90125},
  };
  for (const auto& [literal, want] : reals) {
    auto read = decode<fixture::Numbers>(std::string(R"({"f64":)") + literal + "}");
    ASSERT_TRUE(read.ok()) << literal;
    // The comparison is exact: a result off by the last bit fails.
    EXPECT_EQ(read->f64, want) << literal;
  }
}

// Number literals of every form, plain, long, fractional, with exponents and malformed, in a record
// and a list: each reads as the document parse reads it, or fails with its text and offset.
TEST(JsonDecode, NumbersReadOrFailAsTheDocumentParseDoes) {
  for (const char* literal : {"0",
                              "-0",
                              "7",
                              "-12",
                              "123456789012345678",
                              "-123456789012345678",
                              "1234567890123456789",
                              "9223372036854775807",
                              "-9223372036854775809",
                              "18446744073709551616",
                              "0.5",
                              "-0.0",
                              "1234.5714285714287",
                              "123456789012345678.25",
                              "1e2",
                              "1E+2",
                              "-2.5e-3",
                              "1e400",
                              "-",
                              "-a",
                              "1.",
                              "1.e5",
                              "1e",
                              "1e+",
                              "01",
                              "-01",
                              "1.2.3",
                              "00",
                              "2.x",
                              "0x10",
                              "5 ",
                              "5]"}) {
    // One literal is aimed at a wide integer, a double and a narrow integer, so a number that
    // parses may still be refused by its type, such as 0.5 for i64.
    for (const char* field : {"i64", "f64", "u8"}) {
      // The number is followed once by the closing brace and once by a comma and another member,
      // so the spot where the reader stops is checked against both.
      const std::string texts[] = {std::string("{\"") + field + "\":" + literal + "}",
                                   std::string("{\"") + field + "\":" + literal + ",\"i8\":1}"};
      for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto document = common::json::Document::parse(text);
        const auto got = decode<fixture::Numbers>(text);
        if (!document.ok()) {
          ASSERT_FALSE(got.ok());
          EXPECT_EQ(got.error().text(), document.error().text());
          continue;
        }
        fixture::Numbers want;
        const common::Status read = common::json::decodeValue(document->value(), want);
        ASSERT_EQ(got.ok(), read.ok()) << (read.ok() ? got.error().text() : read.error().text());
        // When both refuse the value by its type there is nothing more to compare, as a failed
        // record holds no wanted numbers.
        if (!read.ok()) continue;
        EXPECT_EQ(got->i64, want.i64);
        EXPECT_EQ(got->u8, want.u8);
        EXPECT_EQ(got->i8, want.i8);
        // -0.0 and 0.0 compare as equal, so the sign has to be checked separately.
        EXPECT_EQ(std::signbit(got->f64), std::signbit(want.f64));
        EXPECT_EQ(got->f64, want.f64);
      }
    }
    const std::string list = std::string("[") + literal + "," + literal + "]";
    const auto document = common::json::Document::parse(list);
    const auto got = decode<std::vector<double>>(list);
    // A double takes any number that the parser takes, so decoding the list must succeed exactly
    // when the document parse does.
    ASSERT_EQ(got.ok(), document.ok()) << list;
    if (!got.ok()) {
      EXPECT_EQ(got.error().text(), document.error().text()) << list;
    }
  }
}

TEST(JsonDecode, RawJsonAndNumberKeepOriginalText) {
  auto kept = decode<fixture::Kept>(
      "{\"Raw\" :  {\"a\" : [1.0, 2e3, \"\\u00e9<\"], \"b\":null} , \"Number\": 1.50,\"Maybe\":null}");
  ASSERT_TRUE(kept.ok()) << kept.error().text();
  // The kept text begins at the value's first byte and ends at its last: the blanks around it are
  // gone, those inside stay, and the escape is not decoded.
  EXPECT_EQ(kept->raw.text, "{\"a\" : [1.0, 2e3, \"\\u00e9<\"], \"b\":null}");
  EXPECT_EQ(kept->number.text, "1.50");
  EXPECT_FALSE(kept->maybe.has_value());  // null into an optional stays empty
  EXPECT_EQ(kept->number.toDouble(), 1.5);

  // Written back compact, numbers verbatim, strings re-escaped like everything else.
  EXPECT_EQ(encode(*kept),
            R"({"Raw":{"a":[1.0,2e3,"é\u003c"],"b":null},"Number":1.50,"Maybe":null})");

  // A Number is kept as text, so 23 digits survive that neither an integer nor a double could hold
  // exactly. A null is a value like others to the raw member.
  auto scalars = decode<fixture::Kept>(R"({"Raw":null,"Number":12345678901234567890123})");
  ASSERT_TRUE(scalars.ok());
  EXPECT_EQ(scalars->raw.text, "null");
  EXPECT_EQ(scalars->number.text, "12345678901234567890123");
  EXPECT_FALSE(decode<fixture::Kept>(R"({"Number":"1"})").ok());

  // A scalar kept raw keeps its spelling, escapes included, with the recursive and the iterative
  // reader alike.
  for (const std::string_view raw :
       {R"("a\"b\\\u00e9\/")", R"("")", "-1.5E+3", "0", "true", "false", R"("\\")"}) {
    for (size_t depth : {size_t{512}, size_t{5000}}) {
      const std::string text = R"({"Raw": )" + std::string(raw) + R"( ,"Number":-0.0})";
      auto kept = decode<fixture::Kept>(text, {.maxDepth = depth});
      ASSERT_TRUE(kept.ok()) << raw << ": " << kept.error().text();
      EXPECT_EQ(kept->raw.text, raw);
      EXPECT_EQ(kept->number.text, "-0.0");
    }
  }

  // Text set by hand need not be valid JSON. The writer puts null in its place, so the encoded
  // record as a whole can still be parsed.
  fixture::Kept bad;
  bad.raw.text = "{not json";
  bad.number.text = "1.2.3";
  EXPECT_EQ(encode(bad), R"({"Raw":null,"Number":null,"Maybe":null})");
}

TEST(JsonDecode, InPlaceDecodesAsTheCopyDoes) {
  // Texts with and without room past their end, broken ones and invalid UTF-8: the same records and
  // the same failures as decodeInto.
  const std::string texts[] = {
      R"({"Name":"disk","Count":2,"Devices":[{"Id":1,"Version":"a\"b"}],"Tags":{"x":1}})",
      std::string(R"({"Name":"a)") + '\xff' + R"(b"})",
      R"({"Name":"unterminated)",
      std::string(R"({"Name":"a)") + '\0' + R"(b"})",
      "",
      R"({"Count":"two"})",
  };
  for (const std::string& text : texts) {
    for (size_t room : {size_t{0}, size_t{64}}) {
      SCOPED_TRACE(text + " room " + std::to_string(room));
      std::string given;
      given.reserve(text.size() + room);
      // Assigning a shorter text keeps the reserved capacity, so the room past the end is still
      // there. shrink_to_fit is a request that the library may ignore, so a room of zero means as
      // little as it grants.
      given = text;
      if (room == 0) given.shrink_to_fit();
      Device copied;
      Device inPlace;
      const common::Status expected = common::json::decodeInto(text, copied);
      const common::Status status = common::json::decodeInPlace(given, inPlace);
      ASSERT_EQ(status.ok(), expected.ok());
      if (!status.ok()) {
        // The failure must be the same to the letter, including any offset, although the in-place
        // decode works on the caller's own buffer.
        EXPECT_EQ(status.error().text(), expected.error().text());
        continue;
      }
      // Device has no equality operator, so the two records are compared through their encodings.
      EXPECT_EQ(common::json::encode(inPlace), common::json::encode(copied));
    }
  }
  // Records keeping original spellings read them from an untouched copy.
  std::string kept = R"({"Raw":{"b": [1.50, "x"]},"Number":1.50})";
  kept.reserve(kept.size() + 64);
  fixture::Kept out;
  ASSERT_TRUE(common::json::decodeInPlace(kept, out).ok());
  EXPECT_EQ(out.raw.text, R"({"b": [1.50, "x"]})");
  EXPECT_EQ(out.number.text, "1.50");
}

// A short list is given room for exactly its elements, counted on the text ahead (three of them: a
// miscount either way leaves other room). Texts holding commas, brackets, quotes and backslashes,
// nested lists, blanks and lists past the look-ahead read the same values, and a list cut short
// still fails as a syntax error.
TEST(JsonDecode, ShortListsGetRoomForExactlyTheirElements) {
  using Lists = std::vector<std::vector<std::string>>;
  std::vector<std::string> longList;
  std::string longText = "[[";
  for (int i = 0; i < 300; ++i) {
    longList.push_back("element " + std::to_string(i));
    longText += (i > 0 ? ",\"" : "\"") + longList.back() + "\"";
  }
  longText += "]]";
  const struct {
    std::string text;
    Lists want;
  } cases[] = {
      {R"([["a","b","c"]])", {{"a", "b", "c"}}},
      {R"([[], [ ] ,["x"]])", {{}, {}, {"x"}}},
      {R"([["x,y]", "q\"],[", "z"]])", {{"x,y]", "q\"],[", "z"}}},
      {R"([["\\", "]", "\\\""]])", {{"\\", "]", "\\\""}}},
      {R"([["a long text, past one word \\\" of eight bytes {[", "z", "\u005d"]])",
       {{"a long text, past one word \\\" of eight bytes {[", "z", "]"}}},
      {" [\n\t[ \"a\" ,\r\n \"b\" ,\"c\"] ] ", {{"a", "b", "c"}}},
      {R"([["a","b" ,"c"],["d","e\"f","g"],[""],["",""]])",
       {{"a", "b", "c"}, {"d", "e\"f", "g"}, {""}, {"", ""}}},
      {longText, {longList}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    // Copied, in place, and by the reader that tells brackets before taking them (deep limits).
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(mode);
      Lists got;
      std::string given = c.text;
      given.reserve(given.size() + 16);
      const common::Status status =
          mode == 1 ? common::json::decodeInPlace(given, got)
                    : common::json::decodeInto(c.text, got, {.maxDepth = mode == 2 ? 1024u : 512u});
      ASSERT_TRUE(status.ok()) << status.error().text();
      EXPECT_EQ(got, c.want);
      // A vector that doubles as it grows would go through 1, 2 and 4 places for three elements
      // and end with one to spare, so equal size and capacity prove that the count was made
      // beforehand.
      EXPECT_EQ(got.capacity(), got.size());
      // The inner list of the long text is left out, because it runs past the look-ahead and may
      // get more room than it needs.
      for (size_t i = 0; i < got.size() && c.text != longText; ++i)
        EXPECT_EQ(got[i].capacity(), got[i].size()) << i;
    }
  }
  // In the third text the quote after the backslash belongs to the string, so the string itself
  // never ends, where the first two only lack brackets.
  for (const char* cut : {R"([["a","b")", R"([["a",)", R"([["a\")"}) {
    SCOPED_TRACE(cut);
    const auto got = decode<Lists>(cut);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().is(common::json::kSyntaxError));
  }
}

// Lists whose elements are too long to count stop being counted in that decode, per type: the
// short lists of another type beside them still get room for exactly their elements.
TEST(JsonDecode, ShortListsBesideLongOnesStillGetRoomForExactlyTheirElements) {
  // 80 bytes in one member make a slot long, while the three labels beside it stay a few bytes
  // each.
  const std::string version(80, 'v');
  std::string text = "[";
  for (int i = 0; i < 40; ++i) {
    text += i > 0 ? "," : "";
    text +=
        R"({"Slots":[{"Id":1,"Version":")" + version + R"("},{"Id":2}],"Labels":["a","b","c"]})";
  }
  text += "]";
  std::vector<fixture::Shelf> got;
  const common::Status status = common::json::decodeInto(text, got);
  ASSERT_TRUE(status.ok()) << status.error().text();
  ASSERT_EQ(got.size(), 40u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].slots.size(), 2u);
    EXPECT_EQ(got[i].slots[0].version, version);
    EXPECT_EQ(got[i].slots[1].id, 2);
    EXPECT_EQ(got[i].labels, (std::vector<std::string>{"a", "b", "c"}));
    // Room for exactly three is asked of the labels in all 40 records, so the long slots seen
    // earlier must not have switched off the counting for lists of strings.
    EXPECT_EQ(got[i].labels.capacity(), 3u);
  }
}

// Blanks of every kind, alone and in runs past a word, between every pair of tokens: each text
// reads as its compact form does.
TEST(JsonDecode, BlanksBetweenTokensReadAsTheCompactText) {
  const std::string compact =
      R"({"Name":"n","Count":-3,"Enabled":true,"Devices":[{"Id":1,"Version":"v"},{"Id":2}],)"
      R"("Tags":{"a":1,"b":2}})";
  const auto want = decode<Device>(compact);
  ASSERT_TRUE(want.ok());
  for (const std::string runs :
       {" ", "\t", "\n", "\r", "\r\n", "         ", " \t\n\r  \t\n\r ", "                 "}) {
    std::string text = runs;
    for (const char c : compact) {
      // This looks at single characters and knows nothing of strings, so the compact text must
      // keep these six characters out of its names and values; otherwise blanks would land inside
      // a string and change it.
      const bool structural = c == '{' || c == '[' || c == ',' || c == ':' || c == '}' || c == ']';
      if (structural) text += runs;
      text += c;
      if (structural) text += runs;
    }
    SCOPED_TRACE(text.substr(0, 40));
    // By the recursive reader and by the iterative one (deep limits).
    for (const size_t depth : {size_t{512}, size_t{1024}}) {
      const auto got = decode<Device>(text, {.maxDepth = depth});
      ASSERT_TRUE(got.ok()) << depth << ": " << got.error().text();
      EXPECT_EQ(encode(*got), encode(*want)) << depth;
    }
  }
}

TEST(JsonDecode, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is cut into pieces because a hex escape takes as many hex digits as follow it:
  // without the cut, the b after ff and the c after 82 would become part of the escapes.
  auto device = decode<Device>("{\"Name\":\"a\xff"
                               "b\xe2\x82"
                               "c\xed\xa0\x80\"}");
  ASSERT_TRUE(device.ok()) << device.error().text();
  // One replacement stands for each bad byte, not for each broken sequence: one for ff, two for
  // the unfinished e2 82, and three for ed a0 80, which would encode a surrogate and is not valid
  // UTF-8.
  EXPECT_EQ(device->name, "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD");
}

// Long texts are checked many bytes at a time: a NUL or a byte that is not UTF-8 is found wherever
// it stands, and the rest is read as it is.
TEST(JsonDecode, InputCheckFindsBadBytesAnywhereInLongTexts) {
  const std::string name(150, 'n');
  const std::string clean = R"({"Name":")" + name + R"("})";
  // The key begins with a capital N, so the first small n is the first byte of the value, at
  // offset 9.
  const size_t first = clean.find('n');
  ASSERT_EQ(decode<Device>(clean)->name, name);
  for (size_t at = first; at < first + name.size(); ++at) {
    SCOPED_TRACE(at);
    std::string withNul = clean;
    withNul[at] = '\0';
    auto nul = decode<Device>(withNul);
    ASSERT_FALSE(nul.ok());
    EXPECT_TRUE(nul.error().is(common::json::kSyntaxError));
    EXPECT_NE(nul.error().text().find("NUL byte at offset " + std::to_string(at)),
              std::string::npos);
    std::string withBad = clean;
    withBad[at] = '\xff';
    auto bad = decode<Device>(withBad);
    ASSERT_TRUE(bad.ok()) << bad.error().text();
    std::string expected = name;
    // The offset in the text is turned into an offset in the name. The replacement character takes
    // three bytes, so the wanted name is two bytes longer than the input's.
    expected.replace(at - first, 1, "\uFFFD");
    EXPECT_EQ(bad->name, expected);
  }
}

// Strings are scanned many bytes at a time: an escape, a quote or a control byte is found at every
// place of a run, before and after earlier escapes, and the text after it is read as written, also
// when the string ends the text (copied, in place, and by the reader taking brackets late).
TEST(JsonDecode, StringsReadWholeWhereverTheirEscapesStand) {
  const struct {
    const char* escape;
    const char* decoded;
  } escapes[] = {{R"(\n)", "\n"}, {R"(\u00e9)", "\u00e9"}, {R"(\")", "\""}, {"\xc3\xa9", "\u00e9"}};
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t at = 0; at <= length; at += 3) {
      for (const auto& escape : escapes) {
        std::string text = "\"";
        std::string want;
        for (size_t i = 0; i < length; ++i) {
          // The text and its wanted reading grow side by side, so one pass yields both the input
          // and the answer.
          if (i == at) text += escape.escape, want += escape.decoded;
          // A tab is added just past the middle, so that plain runs also stand between two
          // escapes. With a length of 10 it comes before the letter at index 6; lengths below 3
          // get none.
          if (i == length / 2 + 1) text += R"(\t)", want += '\t';
          text += static_cast<char>('a' + i % 26), want += static_cast<char>('a' + i % 26);
        }
        text += '"';
        SCOPED_TRACE(text);
        for (int mode = 0; mode < 3; ++mode) {
          std::string got;
          std::string given = text;
          given.reserve(given.size() + 16);
          const common::Status status =
              mode == 1
                  ? common::json::decodeInPlace(given, got)
                  : common::json::decodeInto(text, got, {.maxDepth = mode == 2 ? 1024u : 512u});
          ASSERT_TRUE(status.ok()) << mode << ": " << status.error().text();
          EXPECT_EQ(got, want) << mode;
        }
      }
      // A control byte in a plain run fails where it stands.
      std::string control = "\"" + std::string(length, 'c') + "\"";
      // The 1 steps over the opening quote. When at equals length, the closing quote is the byte
      // replaced, and the error must still name that offset.
      control[1 + at] = '\x01';
      const auto bad = decode<std::string>(control);
      ASSERT_FALSE(bad.ok());
      EXPECT_NE(bad.error().text().find("at offset " + std::to_string(1 + at)), std::string::npos)
          << bad.error().text();
    }
  }
}

// Keys and string values with and without escapes, cut or with bad bytes: each reads as written,
// or fails with the text and offset the document parse gives.
TEST(JsonDecode, KeysAndStringsReadOrFailAsTheDocumentParseDoes) {
  // For a text that must fail, name and tags stay empty and are not looked at; the wanted message
  // then comes from the document parse.
  const struct {
    std::string text;
    std::string name;  // of a text that reads
    std::map<std::string, int64_t> tags;
  } cases[] = {
      {R"({"N\u0061me":"x","Tags":{"a\"b":1,"c\u0041":2,"":3}})",
       "x",
       {{"a\"b", 1}, {"cA", 2}, {"", 3}}},
      {R"({"Name":"","Tags":{"\n":1}})", "", {{"\n", 1}}},
      {R"({"Name":"\\\/"})", "\\/", {}},
      {R"({"Name":"abc)", "", {}},
      {R"({"Name":"ab\)", "", {}},
      {R"({"Na)", "", {}},
      {R"({"Name":"a\u12"})", "", {}},
      {R"({"Name":"a\x"})", "", {}},
      {R"({"Name":"a\ud800"})", "", {}},
      {"{\"N\x01me\":1}", "", {}},
      {"{\"Name\":\"b\x1f\"}", "", {}},
      {"{\"Tags\":{\"a\\\"\x02\":1}}", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto document = common::json::Document::parse(c.text);
    const auto got = decode<Device>(c.text);
    if (!document.ok()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), document.error().text());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->tags, c.tags);
  }
  // A string past the value limit stops the read there.
  const auto many = decode<std::vector<std::string>>(R"(["a","b","c"])", {.maxValues = 3});
  ASSERT_FALSE(many.ok());
  EXPECT_TRUE(many.error().is(common::json::kTooLarge));
}

// Escapes of every kind, in runs of them and around plain runs of every length up to past two
// blocks of sixteen, ended by a quote, a surrogate, a bad escape, a control byte or the end: as a
// value, a key and in place, each string reads as the document parse reads it, or fails with its
// text and offset.
TEST(JsonDecode, EscapedStringsReadOrFailAsTheDocumentParseDoes) {
  const std::string escapes[] = {R"(\u00e9)", R"(\u0041)", R"(\n)",     R"(\u0800\uFFFF\u0080)",
                                 R"(\/\"\\)", R"(\u07fF)", R"(\u0000)", R"(\u00C9\b\f\r\t)"};
  // An ending carries its own closing quote where it has one. The valid surrogate pair comes
  // first, then lone halves, a bad escape, bad hex digits, a control byte, and two texts that stop
  // before the string is closed.
  const std::string endings[] = {
      "\"",     R"(\ud83d\ude00")", R"(\udc00z")", R"(\ud800")", R"(\ud800\u0041")",
      R"(\q")", R"(\u12g4")",       "\x01\"",      R"(\u12)",    ""};
  std::vector<std::string> texts;
  for (size_t first = 0; first < std::size(escapes); ++first) {
    // Runs of 0 to 18 letters are all tried, then 26 and 34: once past 18 the step grows from 1 to
    // 8, which keeps the number of texts down.
    for (size_t run = 0; run <= 34; run += run < 18 ? 1 : 8) {
      for (const std::string& ending : endings) {
        // Zero to two letters in front shift the first escape, so that it does not start at the
        // same offset in each text.
        std::string text = "\"" + std::string(run % 3, 'p') + escapes[first];
        for (size_t i = 0; i < 3; ++i) text += escapes[(first + i) % std::size(escapes)];
        for (size_t i = 0; i < run; ++i) text += static_cast<char>('a' + i % 26);
        text += escapes[(first + 3) % std::size(escapes)];
        text += ending;
        texts.push_back(std::move(text));
      }
    }
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto document = common::json::Document::parse(text);
    // The same string is parsed again as a key, since the brace in front moves its offsets by one
    // and the error for the key has to be compared with a text of the same shape.
    const auto object = common::json::Document::parse("{" + text + ":1}");
    std::string value;
    // The in-place decode gets a string of its own, because text is still needed for the key and
    // for the trace.
    std::string given = text;
    const common::Status copied = common::json::decodeInto(text, value);
    std::string inPlace;
    const common::Status placed = common::json::decodeInPlace(given, inPlace);
    const auto key = decode<std::map<std::string, int>>("{" + text + ":1}");
    if (!document.ok()) {
      ASSERT_FALSE(copied.ok());
      EXPECT_EQ(copied.error().text(), document.error().text());
      ASSERT_FALSE(placed.ok());
      EXPECT_EQ(placed.error().text(), document.error().text());
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error().text(), object.error().text());
      continue;
    }
    // This view points into the document, which lives to the end of the loop body. It carries a
    // length, so a NUL made by an escape does not cut the comparison short.
    const std::string_view want = *document->root().string();
    ASSERT_TRUE(copied.ok()) << copied.error().text();
    EXPECT_EQ(value, want);
    ASSERT_TRUE(placed.ok()) << placed.error().text();
    EXPECT_EQ(inPlace, want);
    ASSERT_TRUE(key.ok()) << key.error().text();
    ASSERT_EQ(key->size(), 1u);
    EXPECT_EQ(key->begin()->first, want);
  }
}

TEST(JsonDecode, DeepNestingFailsWithoutCrash) {
  auto repeat = [](std::string_view unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
  };
  // Three of the texts never close what they open, so the depth error must be raised on the way
  // down, before the end of the text could be reported as a syntax error.
  for (const std::string& deep :
       {repeat("[", 100000), repeat("{\"a\":", 100000), repeat("{\"Children\":[", 100000),
        repeat("[", 100000) + repeat("]", 100000)}) {
    // The default limit and a higher one (which parses without recursion) both stop it.
    for (size_t limit : {size_t{512}, size_t{5000}}) {
      auto result = decode<fixture::Node>(deep, {.maxDepth = limit});
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().is(common::json::kTooDeep)) << result.error().text();
    }
  }

  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"Children\":[";
    text += "{}";
    for (int i = 0; i < depth; ++i) text += "]}";
    return text;
  };
  // Each level is an object and an array: 255 levels plus the inner object is 511 deep.
  auto deepest = decode<fixture::Node>(nested(255));
  EXPECT_TRUE(deepest.ok()) << deepest.error().text();
  // 256 levels make 2 * 256 + 1 = 513 steps, one more than the default of 512 allows. With
  // maxDepth 513 the same text is read, so the limit itself is still allowed; in the same way
  // nested(5) is 11 deep and fails at 10.
  EXPECT_TRUE(decode<fixture::Node>(nested(256)).error().is(common::json::kTooDeep));
  EXPECT_TRUE(decode<fixture::Node>(nested(256), {.maxDepth = 513}).ok());
  EXPECT_TRUE(
      decode<fixture::Node>(nested(5), {.maxDepth = 10}).error().is(common::json::kTooDeep));
}

TEST(JsonDecode, BadInputIsASyntaxErrorAndLimitsApply) {
  for (const char* bad : {"", " ", "{", "{\"Name\":}", "{} x", "[1,]", "{\"a\" 1}", "nul", "'x'",
                          "01", "{\"Name\":\"a\x01\"}", "NaN", "[1] [2]"}) {
    auto result = decode<Device>(bad);
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_TRUE(result.error().is(common::json::kSyntaxError))
        << bad << ": " << result.error().text();
  }
  // The length is given because a string built from the bare literal would end at the NUL. The six
  // bytes stop right after the second opening brace.
  auto nul = decode<Device>(std::string("{} \0 {", 6));  // the reader alone would stop at the NUL
  ASSERT_FALSE(nul.ok());
  EXPECT_TRUE(nul.error().is(common::json::kSyntaxError));
  // The text is 14 bytes long, against a limit of 10.
  EXPECT_TRUE(
      decode<Device>(R"({"Name":"abc"})", {.maxBytes = 10}).error().is(common::json::kTooLarge));
  // Four values are counted: the record, the Tags object and its two numbers. Keys do not count,
  // so a limit of 3 fails and the limit of 4 below passes.
  EXPECT_TRUE(decode<Device>(R"({"Tags":{"a":1,"b":2}})", {.maxValues = 3})
                  .error()
                  .is(common::json::kTooLarge));
  EXPECT_TRUE(decode<Device>(R"({"Tags":{"a":1,"b":2}})", {.maxValues = 4}).ok());
}

TEST(JsonDecode, CustomCodecEnumPointerAndBaseFields) {
  auto derived = decode<fixture::Derived>(
      R"({"id":"d1","level":"High","size":"42","slot":{"Id":3},"labels":{"z":"1","a":"2"}})");
  ASSERT_TRUE(derived.ok()) << derived.error().text();
  EXPECT_EQ(derived->id, "d1");
  EXPECT_EQ(derived->level, fixture::Level::kHigh);
  EXPECT_EQ(derived->size.value, 42);
  ASSERT_NE(derived->slot, nullptr);
  EXPECT_EQ(derived->slot->id, 3);
  // Output follows the field table, and the size that came in as a string leaves as a number. The
  // labels sit in an unordered map but are written sorted.
  EXPECT_EQ(encode(*derived), R"({"Id":"d1","Level":"High","Size":42,"Slot":{"Id":3,"Version":""},)"
                              R"("Labels":{"a":"2","z":"1"}})");

  auto codecError = decode<fixture::Derived>(R"({"Size":"4x"})");
  ASSERT_FALSE(codecError.ok());
  // The codec returned plain words without a place; the record's reader added the member's path
  // and made a DecodeError of it.
  EXPECT_EQ(codecError.error().text(), "Size: value is neither a number nor a numeric string");
  ASSERT_NE(codecError.error().as<DecodeError>(), nullptr);
  EXPECT_EQ(codecError.error().as<DecodeError>()->path, "Size");

  // The first text never reaches the codec, so both flags keep their defaults.
  for (const auto& [json, present, null] :
       {std::tuple{"{}", false, false}, std::tuple{R"({"mode":null})", true, true},
        std::tuple{R"({"Mode":1})", true, false}}) {
    auto presence = decode<fixture::WithPresence>(json);
    ASSERT_TRUE(presence.ok());
    EXPECT_EQ(presence->mode.present, present) << json;
    EXPECT_EQ(presence->mode.null, null) << json;
  }

  auto enumError = decode<fixture::Derived>(R"({"Level":"high"})");
  ASSERT_FALSE(enumError.ok());
  EXPECT_EQ(enumError.error().as<DecodeError>()->path, "Level");
}

TEST(JsonDecode, CodecsSeeWholeSubTreesAndFailuresKeepTheirPlace) {
  auto tree = decode<fixture::WithTree>(
      R"({"Tree": {"a": [1, -2, 18446744073709551615, 2.5e0, {"b": "x\u00e9\"", "c": null}], "d": true},)"
      R"( "Flags": [true, null, false]})");
  ASSERT_TRUE(tree.ok()) << tree.error().text();
  // The codec gets values and not spellings: 2.5e0 comes out as 2.5 and the escaped letter as
  // itself. The largest uint64 must pass through without turning into a double.
  EXPECT_EQ(tree->tree.seen,
            R"({"a":[1,-2,18446744073709551615,2.5,{"b":"xé\"","c":null}],"d":true})");
  // The null element becomes false, the default of its type, and still takes its place in the
  // list.
  EXPECT_EQ(tree->flags, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(decode<fixture::WithTree>(R"({"Tree":"t"})")->tree.seen, R"("t")");

  struct Case {
    const char* json;
    const char* message;
  };
  const Case failures[] = {
      {R"({"Flags":[true,{}]})", "Flags[1]: expected bool, got object"},
      {R"({"Tree":[1],"Flags":[1]})", "Flags[0]: expected bool, got number 1"},
      {R"({"Flags":[],"Tree":{}})", "Tree: empty tree"},
  };
  for (const Case& c : failures) {
    auto result = decode<fixture::WithTree>(c.json);
    ASSERT_FALSE(result.ok()) << c.json;
    EXPECT_EQ(result.error().text(), c.message) << c.json;
  }
  // The long key makes sure that the path in the message is complete for names of any length, not
  // just short ones.
  auto mapKey = decode<Device>(R"({"Tags":{"a":1,"long key past the small buffer":"x"}})");
  ASSERT_FALSE(mapKey.ok());
  EXPECT_EQ(mapKey.error().text(),
            "Tags.long key past the small buffer: expected int64, got string");

  // The whole text is read even after a value failed: bad text later still reads as bad text.
  EXPECT_TRUE(decode<Device>(R"({"Count":"x","Name":})").error().is(common::json::kSyntaxError));
  // Count has already failed by its type here, but the text holds five values, the record, the
  // string, Tags and its two numbers, and the limit of 3 is the error that gets reported.
  EXPECT_TRUE(decode<Device>(R"({"Count":"x","Tags":{"a":1,"b":2}})", {.maxValues = 3})
                  .error()
                  .is(common::json::kTooLarge));
  // The number is too large for a double, so the parser refuses it before the int64 member can
  // complain about its type.
  EXPECT_TRUE(decode<Device>(R"({"Count":1e999})").error().is(common::json::kSyntaxError));

  // A text that is one string, and raw text kept when deep nesting is allowed.
  EXPECT_EQ(decode<std::string>(R"( "a\nb" )").value(), "a\nb");
  // Long plain runs before, between and after escapes, and blanks, read in blocks.
  EXPECT_EQ(decode<std::vector<std::string>>("[\"0123456789abcdef\\t0123456789\\u00e9xyz01234567\","
                                             "                 \"\\\\\\\"\",\t\n\r\"é0123456789\"]")
                .value(),
            (std::vector<std::string>{"0123456789abcdef\t0123456789\u00e9xyz01234567", "\\\"",
                                      "é0123456789"}));
  EXPECT_TRUE(decode<std::vector<std::string>>("[\"0123456789\x01\"]")
                  .error()
                  .is(common::json::kSyntaxError));
  EXPECT_TRUE(
      decode<std::vector<std::string>>("[\"0123456789").error().is(common::json::kSyntaxError));
  auto deep = decode<fixture::Kept>(R"({"Raw": [ {"a":1} ,2], "Number": 1.0})", {.maxDepth = 5000});
  ASSERT_TRUE(deep.ok()) << deep.error().text();
  EXPECT_EQ(deep->raw.text, R"([ {"a":1} ,2])");
  EXPECT_EQ(deep->number.text, "1.0");
}

TEST(JsonDecode, CodecReadingEventsMatchesReadingAValue) {
  // The first three of these mix lists, objects and nulls, and the third already fails on its
  // 2.50; the later ones put a wrong type at different depths, so that values and failures of the
  // two forms can both be compared.
  const char* const texts[] = {
      R"({"Items":["a",["b",null,"c"],{"Slots":[{"Id":1,"Version":"v"}],"Raw":[1.50,"\u0041"]}]})",
      R"({"Items":[{"slots":null},{},[],null,{"Raw":2.50,"Other":{"x":[1]}}],"Kept":1.50})",
      R"({"Items":[{"Slots":[{"Id":1},{"Id":2.50}]}],"Kept":1.50})",
      R"({"Items":[["a",1.50]]})",
      R"({"Items":["a",{"Slots":{"x":1}}]})",
      R"({"Items":[{"Slots":[{"Version":{}}]}]})",
      R"({"Items":[["a",[1]]]})",
      R"({"Items":[{"Slots":["x"]}]})",
      R"({"Items":[1.50]})",
      R"({"Items":[true]})",
      R"({"Items":[{"Slots":[],"Raw":"x"}, ["a", "b", {}]]})",
  };
  for (const char* text : texts) {
    auto byValue = decode<fixture::WithLenient<false>>(text);
    auto byEvents = decode<fixture::WithLenient<true>>(text);
    ASSERT_EQ(byValue.ok(), byEvents.ok()) << text;
    if (byValue.ok()) {
      // The items are compared through the codec's write, which covers names, slots and raw text.
      // Kept lies outside the codec and is compared by its own text.
      EXPECT_EQ(encode(byValue->items), encode(byEvents->items)) << text;
      EXPECT_EQ(byValue->kept.text, byEvents->kept.text) << text;
      continue;
    }
    EXPECT_EQ(byValue.error().text(), byEvents.error().text()) << text;
    const DecodeError* valueError = byValue.error().as<DecodeError>();
    const DecodeError* eventsError = byEvents.error().as<DecodeError>();
    ASSERT_NE(valueError, nullptr) << text;
    ASSERT_NE(eventsError, nullptr) << text;
    // All four parts are compared, because equal messages could still be made up of a different
    // path and reason.
    EXPECT_EQ(
        std::tie(valueError->path, valueError->expected, valueError->actual, valueError->reason),
        std::tie(eventsError->path, eventsError->expected, eventsError->actual,
                 eventsError->reason))
        << text;
  }
  // The nested failure reads as the codec's own, under the member's path.
  EXPECT_EQ(decode<fixture::WithLenient<true>>(texts[2]).error().text(),
            "Items[0]: Slots[1].Id: expected int64, got number 2.5");
}

// Large texts decoded one after another, one inside another (a codec decoding a text of its own)
// and several at once: each decode reads its own text.
std::vector<Device> manyDevices(size_t count, const std::string& prefix) {
  // The prefix appears in the name, the slot version and the tag of each device, so data from one
  // text that turned up in the result of another would be noticed.
  std::vector<Device> devices(count);
  for (size_t i = 0; i < count; ++i) {
    devices[i].name = prefix + " device " + std::to_string(i) + " with a name past the short form";
    devices[i].count = static_cast<int64_t>(i);
    devices[i].devices = {{static_cast<int64_t>(i), prefix + "-" + std::to_string(i * 7)}};
    devices[i].tags = {{prefix, static_cast<int64_t>(i % 5)}};
  }
  return devices;
}

TEST(JsonDecode, LargeTextsReadAloneInTurnNestedAndAtOnce) {
  fixture::Envelope envelope;
  envelope.before = manyDevices(900, "before");
  envelope.inner.devices = manyDevices(1200, "inner");
  envelope.after = manyDevices(700, "after");
  const std::string nested = encode(envelope);
  const std::string large = encode(manyDevices(5000, "large"), {.indent = "  "});
  const std::string smaller = encode(manyDevices(1000, "smaller"));
  // These checks guard the test itself: should the records ever encode shorter, the texts would no
  // longer be large and the test would prove little.
  ASSERT_GT(encode(envelope.inner.devices).size(), size_t{64} << 10);
  ASSERT_GT(smaller.size(), size_t{64} << 10);
  ASSERT_GT(large.size(), size_t{1} << 20);  // past the size whose copy is mapped, not allocated
  std::string broken = smaller;
  // 7 is the length of the word smaller, so the bad byte falls right after it and before the
  // blank; the 5 below does the same for large.
  broken.insert(broken.find("smaller device 500") + 7, "\xff");
  std::string brokenLarge = large;
  brokenLarge.insert(brokenLarge.find("large device 2500") + 5, "\xff");

  // The record written again, or the failure; large texts are compared by where they differ.
  const auto roundTrip = [](const std::string& text, auto record) {
    common::Status status = common::json::decodeInto(text, record);
    return status.ok() ? encode(record) : status.error().text();
  };
  // Reports the first differing offset with up to 60 bytes from either side, so a failure does not
  // print texts of a megabyte.
  const auto difference = [](const std::string& got, const std::string& want) -> std::string {
    if (got == want) return "";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return "at " + std::to_string(at) + ": " + got.substr(at, 60) + " | " + want.substr(at, 60);
  };
  const std::string compact = encode(manyDevices(5000, "large"));
  // In the second round the good texts are decoded after the repaired ones, which shows that a
  // repair leaves nothing behind for later calls.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(difference(roundTrip(large, std::vector<Device>{}), compact), "");
    EXPECT_EQ(difference(roundTrip(smaller, std::vector<Device>{}), smaller), "");
    EXPECT_EQ(difference(roundTrip(nested, fixture::Envelope{}), nested), "");
    const std::string repaired = roundTrip(broken, std::vector<Device>{});
    EXPECT_NE(repaired.find("smaller\uFFFD device 500"), std::string::npos);
    EXPECT_NE(roundTrip(brokenLarge, std::vector<Device>{}).find("large\uFFFD device 2500"),
              std::string::npos);
    EXPECT_EQ(difference(roundTrip(smaller, std::vector<Device>{}), smaller), "");
  }

  const std::string* texts[] = {&large, &smaller, &nested};
  // The large text was written with an indent and comes back compact, so its wanted form is a
  // separate encoding of the same devices.
  const std::string expected[] = {compact, smaller, nested};
  std::vector<std::string> seen(6);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    // The index is captured by value, since the loop variable moves on while the thread runs. Each
    // thread writes to its own element of seen, which is sized beforehand and not resized, so no
    // lock is needed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string got = t % 3 == 2 ? roundTrip(*texts[t % 3], fixture::Envelope{})
                                           : roundTrip(*texts[t % 3], std::vector<Device>{});
        if (got != expected[t % 3]) seen[t] = difference(got, expected[t % 3]);
      }
    });
  }
  // The results are read only after all threads have ended.
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < seen.size(); ++t) EXPECT_EQ(seen[t], "") << "thread " << t;
}

// Texts whose copy for the reader (the text, its end mark and padding) ends just short of, at and
// just past a 2 MiB boundary, a huge page's: each reads whole, and the same text cut inside its
// last string fails as a syntax error instead of reading past the copy.
TEST(JsonDecode, LargeTextsEndingAtTheCopysPageBoundariesReadWhole) {
  constexpr size_t kMiB = size_t{1} << 20;
  for (size_t size : {2 * kMiB - 10, 2 * kMiB - 9, 2 * kMiB - 8, 4 * kMiB - 9}) {
    SCOPED_TRACE(size);
    // The 11 bytes are the nine in front of the name and the quote and brace after it, so the
    // whole text has exactly the wanted size.
    const std::string text = R"({"Name":")" + std::string(size - 11, 'n') + "\"}";
    ASSERT_EQ(text.size(), size);
    const auto device = decode<Device>(text);
    ASSERT_TRUE(device.ok()) << device.error().text();
    EXPECT_EQ(device->name.size(), size - 11);
    // Dropping the last two bytes removes the closing quote and brace, which leaves the string
    // open at the very end of the text.
    const auto cut = decode<Device>(std::string_view(text).substr(0, size - 2));
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(cut.error().is(common::json::kSyntaxError));
  }
}

// A list whose room spans whole huge pages reads whole, and leaves none of its memory marked for
// huge pages: the allocator later hands that range out as small blocks.
TEST(JsonDecode, LongListsLeaveTheirMemoryToSmallPages) {
  const std::string text = encode(manyDevices(60000, "long"));
  std::vector<Device> got;
  const common::Status status = common::json::decodeInto(text, got);
  ASSERT_TRUE(status.ok()) << status.error().text();
  ASSERT_EQ(encode(got), text);
  const auto begin = reinterpret_cast<uintptr_t>(got.data());
  const uintptr_t end = begin + got.capacity() * sizeof(Device);
  // The range need not start on a page boundary, so up to nearly 2 MiB at either end may belong to
  // partly covered pages; more than 6 MiB still leaves two whole ones.
  ASSERT_GT(end - begin, size_t{6} << 20);  // holds at least two whole huge pages
  std::ifstream maps("/proc/self/smaps");
  ASSERT_TRUE(maps.is_open());
  std::string line;
  uintptr_t from = 0;
  uintptr_t to = 0;
  size_t overlapping = 0;
  while (std::getline(maps, line)) {
    uintptr_t low = 0;
    uintptr_t high = 0;
    // A mapping starts with a line of two hexadecimal addresses joined by a dash. Field lines such
    // as Size do not match both, so they fall through and belong to the last range seen.
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &low, &high) == 2) {
      from = low;  // a mapping's first line; its fields follow
      to = high;
      continue;
    }
    // Both ranges exclude their end, so they overlap exactly when each starts before the other
    // ends.
    if (line.rfind("VmFlags:", 0) == 0 && from < end && to > begin) {
      ++overlapping;
      // The flags are two letters each with blanks between them, and hg marks memory advised for
      // huge pages. The added blank lets the search also find it as the last flag on the line.
      EXPECT_EQ((line + " ").find(" hg "), std::string::npos) << std::hex << from << "-" << to;
    }
  }
  // Without this the test would pass even if no mapping had matched the list and nothing had been
  // checked.
  EXPECT_GT(overlapping, 0u);
}

TEST(JsonEncode, OmitEmptySkipsZeroValues) {
  fixture::Omit empty;
  EXPECT_EQ(encode(empty), R"({"record":{"Id":0,"Version":""}})");

  fixture::Omit full;
  full.flag = true;
  full.number = -1;
  full.real = 0.5;
  full.text = "t";
  full.list = {1};
  // The map has an entry and is therefore written, although the value in it is zero: emptiness is
  // judged for the member and not for what it contains.
  full.map = {{"k", 0}};
  full.maybe = 0;  // present, even though zero
  full.pointer = std::make_shared<const fixture::Slot>();
  // The raw text is written compact like the rest, so its inner blanks are gone from the output.
  full.raw.text = "[ 1 ]";
  full.flex.value = 9;
  full.level = fixture::Level::kHigh;
  EXPECT_EQ(encode(full),
            R"({"flag":true,"number":-1,"real":0.5,"text":"t","list":[1],"map":{"k":0},"maybe":0,)"
            R"("pointer":{"Id":0,"Version":""},"raw":[1],"record":{"Id":0,"Version":""},"flex":9,)"
            R"("level":"High"})");
}

TEST(JsonEncode, MapsSortedAndNestedRecordsInDeclarationOrder) {
  Device device;
  device.name = "n";
  device.tags = {{"b", 2}, {"a", 1}, {"B", 3}};
  device.devices = {{1, "v1"}};
  // Map keys are sorted by their bytes, so B comes before a. The record's own members keep the
  // order of the table, and the empty optional is written as null since it has no omitEmpty.
  EXPECT_EQ(encode(device),
            R"({"Name":"n","Count":7,"Enabled":null,"Devices":[{"Id":1,"Version":"v1"}],)"
            R"("Tags":{"B":3,"a":1,"b":2}})");
  auto flags = decode<std::vector<bool>>("[true,false,null,true]");
  ASSERT_TRUE(flags.ok());
  EXPECT_EQ(*flags, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(encode(*flags), "[true,false,false,true]");
  // The order of an unordered map depends on its hash, so the encoder has to sort the keys to give
  // the same bytes each time.
  std::unordered_map<std::string, int> unordered = {{"z", 1}, {"m", 2}, {"a", 3}};
  EXPECT_EQ(encode(unordered), R"({"a":3,"m":2,"z":1})");
}

TEST(JsonEncode, EncodeAsWritesAMemberThroughAnotherKeyTable) {
  fixture::Holder holder;
  holder.device.name = "n";
  holder.device.tags = {{"a", 1}};
  // The spare device holds only defaults: its empty Tags are left out and the name unset remains.
  // Count is 7 but has no place in the peer's table.
  holder.spare.emplace();
  EXPECT_EQ(encode(holder), R"({"Device":{"Tags":{"a":1},"Name":"n"},"Spare":{"Name":"unset"}})");
  holder.spare.reset();
  EXPECT_EQ(encode(holder), R"({"Device":{"Tags":{"a":1},"Name":"n"},"Spare":null})");
  std::string direct;
  common::json::Writer writer(direct);
  // The same table can be applied by hand to a record outside a holder.
  writer.writeFields<fixture::PeerDeviceKeys>(holder.device);
  EXPECT_EQ(direct, R"({"Tags":{"a":1},"Name":"n"})");

  // Reading goes through the member's own table, so every member comes back.
  auto back = decode<fixture::Holder>(R"({"Device":{"Name":"m","Count":3,"Devices":[{"Id":2}]}})");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->device.count, 3);
  ASSERT_EQ(back->device.devices.size(), 1u);
  EXPECT_EQ(back->device.devices[0].id, 2);
}

TEST(JsonEncode, StringEscaping) {
  struct Case {
    std::string in;
    bool html;
    const char* out;
  };
  // With html off, the angle brackets and the ampersand stay as they are, but U+2028 and U+2029
  // are still escaped. Valid UTF-8 is written as its own bytes, while a bad byte becomes the
  // escape of U+FFFD. The string with control bytes is given its length because it starts with a
  // NUL.
  const Case cases[] = {
      {"<a href=\"x\">&</a>", true, R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"<a href=\"x\">&</a>", false, R"("<a href=\"x\">&</a>")"},
      {"\u2028\u2029", false, R"("\u2028\u2029")"},
      {"tab\there\nnl\r\\ \b\f", true, R"("tab\there\nnl\r\\ \b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), true, "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true,
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"a\xff"
       "b\xc3",
       true, R"("a\ufffdb\ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.in, {.indent = {}, .escapeHtml = c.html, .sortKeys = false}), c.out) << c.in;
  }
}

TEST(JsonEncode, IndentedLayoutMatchesByteForByte) {
  fixture::Omit value;
  value.list = {1, 2};
  value.map = {{"b", 1}, {"a", 2}};
  // Raw text is laid out again with the indent of the whole. Empty objects and lists stay on one
  // line, at any depth.
  value.raw.text = R"({"x":{},"y":[],"z":[{"k":"v"}]})";
  const char* expected = R"({
  "list": [
    1,
    2
  ],
  "map": {
    "a": 2,
    "b": 1
  },
  "raw": {
    "x": {},
    "y": [],
    "z": [
      {
        "k": "v"
      }
    ]
  },
  "record": {
    "Id": 0,
    "Version": ""
  }
})";
  EXPECT_EQ(encode(value, {.indent = "  "}), expected);
  EXPECT_EQ(encode(std::vector<int>{}, {.indent = "\t"}), "[]");
  EXPECT_EQ(encode(std::map<std::string, std::vector<int>>{{"a", {}}}, {.indent = "\t"}),
            "{\n\t\"a\": []\n}");
}

TEST(JsonEncode, FloatsLikeGo) {
  struct Case {
    double in;
    const char* out;
  };
  // Numbers are written with the fewest digits that read back as the same double. The exponent
  // form starts at 1e21 and below 0.000001; values in between are written out. NaN and infinity
  // have no JSON form and become null.
  const Case cases[] = {
      {1.0, "1"},
      {-2.0, "-2"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.234e-10, "1.234e-10"},
      {123456789.125, "123456789.125"},
      {0.30000000000000004, "0.30000000000000004"},
      {-0.0, "-0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.out;
  // The digits are chosen for the float's own precision; widened to a double first, the value
  // would need 0.10000000149011612.
  EXPECT_EQ(encode(0.1f), "0.1");
  EXPECT_EQ(encode(3.4028235e38f), "3.4028235e+38");
  // The literal 9223372036854775808 does not fit an int64 and the minus is applied after it, so
  // the smallest value is written as a subtraction.
  EXPECT_EQ(encode(int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(encode(uint64_t{18446744073709551615u}), "18446744073709551615");
}

TEST(JsonRoundTrip, EncodeThenDecodeGivesTheSameRecord) {
  Device device;
  // The last byte is not valid UTF-8, so this name cannot come back unchanged: the writer turns it
  // into U+FFFD, and that is what the decode below must return.
  device.name = "x<y>\u2028\xff";
  device.count = -5;
  device.enabled = true;
  device.devices = {{1, "a"}, {2, "b"}};
  device.tags = {{"k", 1}};
  for (const std::string& indent : {std::string(), std::string("  ")}) {
    auto back = decode<Device>(encode(device, {.indent = indent}));
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->name, "x<y>\u2028\uFFFD");
    EXPECT_EQ(back->count, -5);
    EXPECT_EQ(back->enabled, true);
    ASSERT_EQ(back->devices.size(), 2u);
    EXPECT_EQ(back->devices[1].version, "b");
    EXPECT_EQ(back->tags, device.tags);
  }
}

// A lenient member of another type counts as absent, with the field named; so does null, silently;
// a list keeps its elements of the right type apart from the others.
TEST(JsonLenient, OtherTypesCountAsAbsentAndAreNamed) {
  auto loose = decode<fixture::Loose>(R"({"flag":"yes","text":null,"list":["a",7,null,"b"]})");
  ASSERT_TRUE(loose.ok()) << loose.error().text();
  EXPECT_FALSE(loose->flag.value);
  // present tells this outcome from a false that was really sent, as value is false in both cases.
  EXPECT_FALSE(loose->flag.present);
  EXPECT_FALSE(loose->text.present);
  ASSERT_TRUE(loose->list.present);
  std::vector<std::string> kept;
  for (const auto& element : loose->list.value)
    if (element.present) kept.push_back(element.value);
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "b"}));
  // The null text is not reported, and the skipped 7 inside the list is not reported either; just
  // the member of the wrong type is named.
  EXPECT_EQ(common::json::ignoredFields(*loose),
            std::vector<std::string>{"flag: expected bool, got string"});

  auto strict = decode<fixture::Loose>(R"({"flag":true,"text":"t","list":{"a":1}})");
  ASSERT_TRUE(strict.ok());
  EXPECT_TRUE(strict->flag.value && strict->flag.present);
  EXPECT_EQ(strict->text.value, "t");
  EXPECT_TRUE(strict->list.value.empty());
  // The object given for the list makes it absent as a whole, which is the one entry here; the
  // other two members were read normally.
  EXPECT_EQ(common::json::ignoredFields(*strict).size(), 1u);
  EXPECT_FALSE(decode<fixture::Loose>("[1]").ok());  // not an object: the caller decides
}

}  // namespace
