#pragma once
// The component stream: the serialisation shared by settings templates, projects
// and batch lists. This layer knows only the byte and text layouts (a tree of
// records, properties and values); which object a property belongs to is the
// business of ObjectStreamer.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Names in the streams (keywords, properties, enum values) compare without regard
// to ASCII case.
bool SameTextNoCase(std::string_view a, std::string_view b);

// Malformed stream data (binary or text). The message is shown to users as-is.
class EComponentStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TValueType : uint8_t {
    Null = 0, // end of list
    List = 1,
    Int8 = 2,
    Int16 = 3,
    Int32 = 4,
    Extended = 5,
    String = 6,
    Ident = 7,
    False = 8,
    True = 9,
    Binary = 10,
    Set = 11,
    LString = 12,
    Nil = 13,
    Collection = 14,
};

using TExtendedBytes = std::array<uint8_t, 10>;

// 80-bit extended precision (64-bit mantissa with explicit integer bit, 15-bit
// biased exponent, sign), little-endian.
TExtendedBytes EncodeExtended(long double value);
long double DecodeExtended(const TExtendedBytes& bytes);

struct TStreamProperty;

struct TStreamCollectionItem {
    bool hasIndex = false;
    TValueType indexType = TValueType::Int8; // Int8/Int16/Int32 when hasIndex
    int32_t index = 0;
    std::vector<TStreamProperty> properties;
};

struct TStreamValue {
    TValueType type = TValueType::Nil;
    int64_t integer = 0;             // Int8/16/32
    TExtendedBytes extended{};       // Extended (exact bits)
    std::string text;                // String, LString, Ident
    std::vector<uint8_t> bytes;      // Binary
    std::vector<std::string> set;    // Set
    std::vector<TStreamValue> list;  // List
    std::vector<TStreamCollectionItem> items; // Collection

    static TStreamValue Integer(int64_t v); // smallest of Int8/16/32
    static TStreamValue Float(long double v);
    static TStreamValue Text(const std::string& s); // String below 256 bytes, else LString
    static TStreamValue Identifier(const std::string& s);
    static TStreamValue Boolean(bool b);
    static TStreamValue BinaryData(std::vector<uint8_t> data);

    bool IsInteger() const { return type == TValueType::Int8 || type == TValueType::Int16 || type == TValueType::Int32; }
    long double FloatValue() const { return DecodeExtended(extended); }
};

struct TStreamProperty {
    std::string name; // dotted path relative to the record or collection item
    TStreamValue value;
};

struct TComponentRecord {
    bool hasFlags = false; // the optional prefix byte of child records
    uint8_t flags = 0;
    int32_t childPos = 0; // when flags has the child-position bit
    std::string className;
    std::string objectName;
    std::vector<TStreamProperty> properties;
    std::vector<TComponentRecord> children;
};

// Limits that keep damaged input from exhausting the stack or memory.
constexpr int kMaxStreamNesting = 32;

// "TPF0" and one record, from bytes[offset..]. Every length is checked against
// the bytes that remain. Sets *end to the offset after the record when given.
TComponentRecord ReadComponentBinary(const uint8_t* data, size_t size, size_t* end = nullptr);
std::vector<uint8_t> WriteComponentBinary(const TComponentRecord& record);

// Text form, lines ended by CR LF.
std::string ComponentToText(const TComponentRecord& record);
TComponentRecord ParseComponentText(const std::string& text);

// The resource header in front of the binary form.
std::vector<uint8_t> ResourceHeader(const std::string& resourceName, uint32_t bodySize);
// Length of a resource header at data (checks 0xFF, 16-bit 10 and the name's end),
// returns 0 when there is none. Sets *name to the resource name when given.
size_t ParseResourceHeader(const uint8_t* data, size_t size, std::string* name = nullptr);

// Float text: shortest general form with up to 15 significant digits, "." as
// decimal point, exponent written like "1E-7".
std::string FloatToText(long double value);

} // namespace korvane
