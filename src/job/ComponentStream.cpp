/*
 * Converts component records between three forms: a binary stream that starts with the TPF0
 * signature, an indented text form, and the in-memory TComponentRecord tree. BinaryReader and
 * BinaryWriter are mirrored pairs over one layout: a record is an optional flag byte, class and
 * object names, properties ended by a zero byte, then children ended by a zero byte. TextWriter
 * prints that tree, and TextParser reads it back through a tokenizer with one token of lookahead.
 * Both readers count nesting against kMaxStreamNesting and throw EComponentStreamError on
 * malformed input instead of reading past the data.
 */
#include "job/ComponentStream.h"

#include "base/LittleEndian.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace korvane {

// Fails at once on different lengths, then compares bytes through std::tolower on unsigned char.
// TextParser uses it for keywords, which match in any case.
bool SameTextNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// 80-bit extended values

TExtendedBytes EncodeExtended(long double value) {
    // Writes the 10-byte x87 extended layout, both parts little-endian: a 64-bit mantissa with an
    // explicit integer bit, then the sign bit and a 15-bit exponent biased by 16383.
    TExtendedBytes out{};
    uint16_t signExp = 0;
    uint64_t mantissa = 0;
    // The sign comes from signbit, so -0.0 keeps its sign bit with a zero exponent and a zero
    // mantissa.
    if (std::signbit(value)) signExp = 0x8000;
    if (std::isnan(value)) {
        signExp |= 0x7FFF;
        // NaN is always written as the same quiet NaN; only the sign is carried over.
        mantissa = 0xC000000000000000ull;
    } else if (std::isinf(value)) {
        signExp |= 0x7FFF;
        mantissa = 0x8000000000000000ull;
    } else if (value != 0) {
        int exponent = 0;
        // For 1.0, frexp gives 0.5 and exponent 1, so biased = 1 - 1 + 16383 = 16383 and scaled =
        // 0.5 * 2^64 = 2^63, the integer bit alone.
        const long double fraction = std::frexp(std::fabs(value), &exponent); // [0.5, 1)
        int biased = exponent - 1 + 16383;
        long double scaled = std::ldexp(fraction, 64);
        if (biased <= 0) { // denormal: the integer bit is clear and the exponent field 0
            // Shifting by biased - 1 keeps value = mantissa * 2^(1 - 16383 - 63), the rule
            // DecodeExtended applies to exponent field 0. Biased 0 halves scaled, and biased -1
            // quarters it.
            scaled = std::ldexp(scaled, biased - 1);
            biased = 0;
        }
        // A value too large for the 15 exponent bits becomes infinity: an all-ones exponent with
        // only the integer bit set.
        if (biased >= 0x7FFF) {
            biased = 0x7FFF;
            scaled = std::ldexp(1.0L, 63);
        }
        mantissa = static_cast<uint64_t>(scaled);
        signExp |= static_cast<uint16_t>(biased);
    }
    PutLE(out.data(), mantissa);
    PutLE(out.data() + 8, signExp);
    return out;
}

long double DecodeExtended(const TExtendedBytes& bytes) {
    const auto mantissa = GetLE<uint64_t>(bytes.data());
    const auto signExp = GetLE<uint16_t>(bytes.data() + 8);
    const bool negative = (signExp & 0x8000) != 0;
    const int biased = signExp & 0x7FFF;
    long double value;
    if (biased == 0x7FFF) {
        // With the all-ones exponent, a mantissa that is zero apart from the integer bit is
        // infinity, because << 1 shifts that bit out. Anything else decodes as a quiet NaN.
        value = (mantissa << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                     : std::numeric_limits<long double>::quiet_NaN();
    } else if (biased == 0) {
        // Exponent field 0 uses the fixed power 1 - 16383 - 63, matching the denormal encoding.
        value = std::ldexp(static_cast<long double>(mantissa), 1 - 16383 - 63);
    } else {
        // Normal values use the mantissa as stored, integer bit included, so 2^63 at biased 16383
        // gives 2^63 * 2^-63 = 1.
        value = std::ldexp(static_cast<long double>(mantissa), biased - 16383 - 63);
    }
    return negative ? -value : value;
}

// ---------------------------------------------------------------------------
// Value helpers

TStreamValue TStreamValue::Integer(int64_t v) {
    TStreamValue r;
    // Picks the narrowest type that holds v: 100 gives Int8, 300 gives Int16 and 70000 gives
    // Int32.
    r.type = v >= -128 && v <= 127 ? TValueType::Int8
             : v >= -32768 && v <= 32767 ? TValueType::Int16
                                          : TValueType::Int32;
    // Int32 keeps only the low 32 bits as a signed value, so 2147483648 becomes -2147483648. The
    // narrower types already hold v exactly.
    r.integer = r.type == TValueType::Int32 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : v;
    return r;
}

TStreamValue TStreamValue::Float(long double v) {
    TStreamValue r;
    r.type = TValueType::Extended;
    r.extended = EncodeExtended(v);
    return r;
}

TStreamValue TStreamValue::Text(const std::string& s) {
    TStreamValue r;
    // Texts of up to 255 bytes fit a one-byte length and become String; texts of 256 bytes or more
    // become LString with a 32-bit length.
    r.type = s.size() < 256 ? TValueType::String : TValueType::LString;
    r.text = s;
    return r;
}

TStreamValue TStreamValue::Identifier(const std::string& s) {
    TStreamValue r;
    r.type = TValueType::Ident;
    r.text = s;
    return r;
}

TStreamValue TStreamValue::Boolean(bool b) {
    TStreamValue r;
    r.type = b ? TValueType::True : TValueType::False;
    return r;
}

TStreamValue TStreamValue::BinaryData(std::vector<uint8_t> data) {
    TStreamValue r;
    r.type = TValueType::Binary;
    r.bytes = std::move(data);
    return r;
}

// ---------------------------------------------------------------------------
// Binary reading

namespace {

// Reads from a caller-owned buffer that must outlive the reader. Need compares a count with the
// bytes remaining instead of adding it to pos_, so even a huge length from the stream can not wrap
// the check.
class BinaryReader {
public:
    BinaryReader(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

    size_t Position() const { return pos_; }
    size_t Remaining() const { return size_ - pos_; }

    // Every failure throws with the current byte offset, so the message points at where parsing
    // stopped.
    [[noreturn]] void Fail(const char* what) const {
        throw EComponentStreamError(std::string("Damaged stream: ") + what + " at byte " + std::to_string(pos_));
    }
    void Need(size_t count, const char* what) const {
        if (count > Remaining()) Fail(what);
    }
    uint8_t Byte() {
        Need(1, "unexpected end");
        return data_[pos_++];
    }
    uint8_t PeekByte() const {
        Need(1, "unexpected end");
        return data_[pos_];
    }
    uint32_t U32() {
        Need(4, "unexpected end");
        const auto v = GetLE<uint32_t>(data_ + pos_);
        pos_ += 4;
        return v;
    }
    std::string Bytes(size_t count, const char* what) {
        Need(count, what);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), count);
        pos_ += count;
        return s;
    }
    std::string ShortString() {
        const uint8_t length = Byte();
        return Bytes(length, "text longer than the stream");
    }

    // Widths follow the type, little-endian: Int8 is one signed byte, Int16 two bytes and Int32
    // four. Any other type fails, which also rejects a bad index type or child-position type.
    int64_t IntegerOfType(TValueType type) {
        switch (type) {
        case TValueType::Int8: return static_cast<int8_t>(Byte());
        case TValueType::Int16: {
            Need(2, "unexpected end");
            const auto v = GetLE<int16_t>(data_ + pos_);
            pos_ += 2;
            return v;
        }
        case TValueType::Int32: return static_cast<int32_t>(U32());
        default: Fail("integer expected");
        }
    }

    TStreamValue Value(int depth);
    std::vector<TStreamProperty> Properties(int depth);
    TComponentRecord Record(int depth);

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_;
};

TStreamValue BinaryReader::Value(int depth) {
    // Depth grows with each list element and collection item, so endlessly nested input fails here
    // instead of exhausting the call stack.
    if (depth > kMaxStreamNesting) Fail("values nested too deeply");
    TStreamValue v;
    const uint8_t typeByte = Byte();
    // The type byte may be any enumerator up to Collection; the switch below handles each accepted
    // type.
    if (typeByte > static_cast<uint8_t>(TValueType::Collection)) Fail("unknown value type");
    v.type = static_cast<TValueType>(typeByte);
    switch (v.type) {
    // A zero type byte marks the end of a list, so it can not start a value.
    case TValueType::Null: Fail("value expected");
    // Elements follow until a zero byte, which is then stepped over; an empty list is the type
    // byte followed directly by zero.
    case TValueType::List:
        while (PeekByte() != 0) v.list.push_back(Value(depth + 1));
        ++pos_;
        break;
    case TValueType::Int8:
    case TValueType::Int16:
    case TValueType::Int32: v.integer = IntegerOfType(v.type); break;
    case TValueType::Extended: {
        Need(10, "unexpected end");
        // The ten bytes are kept as stored, so BinaryWriter emits them unchanged.
        std::memcpy(v.extended.data(), data_ + pos_, 10);
        pos_ += 10;
        break;
    }
    case TValueType::String:
    case TValueType::Ident: v.text = ShortString(); break;
    case TValueType::LString: {
        const uint32_t length = U32();
        v.text = Bytes(length, "text longer than the stream");
        break;
    }
    case TValueType::Binary: {
        const uint32_t length = U32();
        const std::string raw = Bytes(length, "binary block longer than the stream");
        v.bytes.assign(raw.begin(), raw.end());
        break;
    }
    case TValueType::Set:
        // Set names are short strings up to an empty one, that is, a zero length byte.
        for (;;) {
            std::string name = ShortString();
            if (name.empty()) break;
            v.set.push_back(std::move(name));
        }
        break;
    case TValueType::False:
    case TValueType::True:
    case TValueType::Nil: break;
    case TValueType::Collection:
        // An item may start with a type byte from 2 to 4 and an index of that type. It must then
        // have the byte 1 followed by its properties; a zero byte ends the collection.
        for (;;) {
            uint8_t t = Byte();
            if (t == 0) break;
            TStreamCollectionItem item;
            if (t >= 2 && t <= 4) {
                item.hasIndex = true;
                item.indexType = static_cast<TValueType>(t);
                item.index = static_cast<int32_t>(IntegerOfType(item.indexType));
                t = Byte();
            }
            if (t != 1) Fail("collection item expected");
            item.properties = Properties(depth + 1);
            v.items.push_back(std::move(item));
        }
        break;
    }
    return v;
}

// Properties run until a zero byte, which is consumed. Each needs a non-empty name, and its value
// is read at the same depth.
std::vector<TStreamProperty> BinaryReader::Properties(int depth) {
    std::vector<TStreamProperty> props;
    while (PeekByte() != 0) {
        TStreamProperty p;
        p.name = ShortString();
        if (p.name.empty()) Fail("empty property name");
        p.value = Value(depth);
        props.push_back(std::move(p));
    }
    ++pos_;
    return props;
}

TComponentRecord BinaryReader::Record(int depth) {
    if (depth > kMaxStreamNesting) Fail("components nested too deeply");
    TComponentRecord r;
    // A byte whose high nibble is all ones is a flag prefix, not a name length. Its low nibble
    // holds the flags, and flag 2 adds a typed child position.
    if ((PeekByte() & 0xF0) == 0xF0) {
        r.hasFlags = true;
        r.flags = Byte() & 0x0F;
        if (r.flags & 2) {
            const uint8_t t = Byte();
            r.childPos = static_cast<int32_t>(IntegerOfType(static_cast<TValueType>(t)));
        }
    }
    // In the binary form the class name comes before the object name, the reverse of the text
    // form's "Name: Class".
    r.className = ShortString();
    r.objectName = ShortString();
    r.properties = Properties(depth);
    while (PeekByte() != 0) r.children.push_back(Record(depth + 1));
    // Children, each one level deeper, were read until the zero byte that this steps over.
    ++pos_;
    return r;
}

// ---------------------------------------------------------------------------
// Binary writing

class BinaryWriter {
public:
    // Builds the same layout that BinaryReader reads; the public writer takes out by move once the
    // record is done.
    std::vector<uint8_t> out;

    void Byte(uint8_t b) { out.push_back(b); }
    void U32(uint32_t v) { AppendLE(out, v); }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void ShortString(const std::string& s) {
        // Names over 255 bytes can not take a one-byte length, so they throw, quoting the first 40
        // characters.
        if (s.size() > 255) throw EComponentStreamError("Name too long for the stream: " + s.substr(0, 40) + "...");
        Byte(static_cast<uint8_t>(s.size()));
        Raw(s.data(), s.size());
    }
    void IntegerOfType(TValueType type, int64_t v) {
        switch (type) {
        case TValueType::Int8: Byte(static_cast<uint8_t>(v)); break;
        case TValueType::Int16: AppendLE(out, static_cast<uint16_t>(v)); break;
        // Int32, and any other type, is written as four bytes holding v truncated to 32 bits.
        default: U32(static_cast<uint32_t>(v)); break;
        }
    }
    void Value(const TStreamValue& v);
    void Properties(const std::vector<TStreamProperty>& props) {
        for (const auto& p : props) {
            ShortString(p.name);
            Value(p.value);
        }
        Byte(0);
    }
    void Record(const TComponentRecord& r) {
        if (r.hasFlags) {
            Byte(static_cast<uint8_t>(0xF0 | (r.flags & 0x0F)));
            if (r.flags & 2) {
                // The child position goes through TStreamValue::Integer so it is written in the
                // narrowest type: 5 becomes an Int8 type byte and one byte.
                const TStreamValue pos = TStreamValue::Integer(r.childPos);
                Byte(static_cast<uint8_t>(pos.type));
                IntegerOfType(pos.type, pos.integer);
            }
        }
        ShortString(r.className);
        ShortString(r.objectName);
        Properties(r.properties);
        for (const auto& c : r.children) Record(c);
        Byte(0);
    }
};

void BinaryWriter::Value(const TStreamValue& v) {
    // The type byte always comes first; each case then writes the payload in the order
    // BinaryReader::Value expects.
    Byte(static_cast<uint8_t>(v.type));
    switch (v.type) {
    case TValueType::Null: throw EComponentStreamError("An end-of-list marker is not a value");
    case TValueType::List:
        for (const auto& item : v.list) Value(item);
        Byte(0);
        break;
    case TValueType::Int8:
    case TValueType::Int16:
    case TValueType::Int32: IntegerOfType(v.type, v.integer); break;
    case TValueType::Extended: Raw(v.extended.data(), 10); break;
    case TValueType::String:
    case TValueType::Ident:
        if (v.text.size() > 255) throw EComponentStreamError("Text too long for a short string");
        Byte(static_cast<uint8_t>(v.text.size()));
        Raw(v.text.data(), v.text.size());
        break;
    case TValueType::LString:
        U32(static_cast<uint32_t>(v.text.size()));
        Raw(v.text.data(), v.text.size());
        break;
    case TValueType::Binary:
        U32(static_cast<uint32_t>(v.bytes.size()));
        Raw(v.bytes.data(), v.bytes.size());
        break;
    case TValueType::Set:
        for (const auto& s : v.set) ShortString(s);
        Byte(0);
        break;
    case TValueType::False:
    case TValueType::True:
    case TValueType::Nil: break;
    case TValueType::Collection:
        for (const auto& item : v.items) {
            if (item.hasIndex) {
                Byte(static_cast<uint8_t>(item.indexType));
                // The index keeps the type stored with the item, so an index read as Int32 is
                // written as Int32 even when it would fit a byte.
                IntegerOfType(item.indexType, item.index);
            }
            Byte(1);
            Properties(item.properties);
        }
        Byte(0);
        break;
    }
}

} // namespace

// data must start with TPF0, and reading begins after it. When end is given, it receives the
// offset just past the record, so a caller can find what follows.
TComponentRecord ReadComponentBinary(const uint8_t* data, size_t size, size_t* end) {
    if (size < 4 || std::memcmp(data, "TPF0", 4) != 0) throw EComponentStreamError("Illegal stream format");
    BinaryReader reader(data, size, 4);
    TComponentRecord r = reader.Record(0);
    if (end) *end = reader.Position();
    return r;
}

std::vector<uint8_t> WriteComponentBinary(const TComponentRecord& record) {
    BinaryWriter w;
    w.out = {'T', 'P', 'F', '0'};
    w.Record(record);
    return std::move(w.out);
}

// The header is three fixed bytes, the name in upper case, a terminating zero, two fixed bytes,
// and bodySize as a little-endian 32-bit value.
std::vector<uint8_t> ResourceHeader(const std::string& resourceName, uint32_t bodySize) {
    std::vector<uint8_t> h;
    h.push_back(0xFF);
    h.push_back(10);
    h.push_back(0);
    for (char c : resourceName) h.push_back(static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c))));
    h.push_back(0);
    h.push_back(0x30);
    h.push_back(0x10);
    AppendLE(h, bodySize);
    return h;
}

// Returns the header length, or 0 when the three leading bytes differ, no zero ends the name, or
// the buffer is too short. The length is the name plus 10 (three leading bytes, the terminator,
// two fixed bytes and the four-byte size), so a 4-byte name gives 14.
size_t ParseResourceHeader(const uint8_t* data, size_t size, std::string* name) {
    if (size < 3 || data[0] != 0xFF || data[1] != 10 || data[2] != 0) return 0;
    size_t i = 3;
    while (i < size && data[i] != 0) ++i;
    if (i >= size) return 0;
    const size_t nameLength = i - 3;
    const size_t headerLength = nameLength + 10;
    if (headerLength > size) return 0;
    if (name) name->assign(reinterpret_cast<const char*>(data + 3), nameLength);
    return headerLength;
}

// ---------------------------------------------------------------------------
// Text writing

std::string FloatToText(long double value) {
    // NAN and INF are the spellings TextParser::Value accepts as keywords; -INF is recognised
    // there after a '-' character.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0 && std::signbit(value)) return "-0.0"; // "-0" would read back as the integer 0
    char buffer[64];
    // Uses 15 significant digits in general format, which switches to exponent notation for very
    // large or very small magnitudes.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string s(buffer, result.ptr);
    // Exponent as "E-7" / "E20": upper case, no plus sign, no leading zeros.
    const size_t e = s.find('e');
    if (e != std::string::npos) {
        // Traced: "1e-07" splits into mantissa "1" and exponent "-07", which loses its sign and
        // its zero to become "7", giving "1E-7"; "2.5e+20" becomes "2.5E20".
        std::string mantissa = s.substr(0, e);
        std::string exponent = s.substr(e + 1);
        bool negative = false;
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negative = exponent[0] == '-';
            exponent.erase(0, 1);
        }
        while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
        s = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    return s;
}

namespace {

// Accumulates the text in out, with CRLF line ends and two spaces per indent level.
class TextWriter {
public:
    std::string out;

    void Indent(int level) { out.append(static_cast<size_t>(level) * 2, ' '); }
    void NewLine(int level) {
        out += "\r\n";
        Indent(level);
    }

    // Printable bytes (32 and up, including the bytes of multi-byte UTF-8 characters) go inside
    // quotes. Control bytes and the apostrophe leave the quotes as #code, so "it's" is written
    // 'it'#39's'.
    void String(const std::string& s, int level) {
        if (s.empty()) {
            out += "''";
            return;
        }
        const int deeper = level + 1;
        // A text over 64 bytes starts on its own line, one level deeper. Every 64 bytes the text
        // is closed, joined with " +" and continued on a new line; TextParser::Value rejoins the
        // pieces.
        if (s.size() > 64) NewLine(deeper);
        bool quoted = false;
        size_t count = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            const bool continuation = (c & 0xC0) == 0x80; // never split a multi-byte character
            // The break waits for the next lead byte, so a piece may run a few bytes past 64 to
            // keep a character whole.
            if (count >= 64 && !continuation) {
                if (quoted) out += '\'';
                quoted = false;
                out += " +";
                NewLine(deeper);
                count = 0;
            }
            if (c >= 32 && c != '\'') {
                if (!quoted) out += '\'';
                quoted = true;
                out += static_cast<char>(c);
            } else {
                if (quoted) out += '\'';
                quoted = false;
                out += '#';
                out += std::to_string(c);
            }
            ++count;
        }
        if (quoted) out += '\'';
    }

    void Binary(const std::vector<uint8_t>& bytes, int level) {
        static const char* kHex = "0123456789ABCDEF";
        out += '{';
        for (size_t i = 0; i < bytes.size(); ++i) {
            // A block of 32 bytes or more puts each run of 32 on its own line, one level deeper.
            // Shorter blocks stay inline, so three bytes print as {0A1B2C}.
            if (bytes.size() >= 32 && i % 32 == 0) NewLine(level + 1);
            out += kHex[bytes[i] >> 4];
            out += kHex[bytes[i] & 15];
        }
        out += '}';
    }

    void Value(const TStreamValue& v, int level) {
        switch (v.type) {
        case TValueType::Null: throw EComponentStreamError("An end-of-list marker is not a value");
        // Each list element goes on its own line one level deeper, and the closing parenthesis
        // follows the last one directly.
        case TValueType::List:
            out += '(';
            for (const auto& item : v.list) {
                NewLine(level + 1);
                Value(item, level + 1);
            }
            out += ')';
            break;
        case TValueType::Int8:
        case TValueType::Int16:
        case TValueType::Int32: out += std::to_string(v.integer); break;
        case TValueType::Extended: out += FloatToText(v.FloatValue()); break;
        case TValueType::String:
        case TValueType::LString: String(v.text, level); break;
        // Identifiers are written bare so they read back as Ident tokens; False, True and nil are
        // spelled as TextParser checks them.
        case TValueType::Ident: out += v.text; break;
        case TValueType::False: out += "False"; break;
        case TValueType::True: out += "True"; break;
        case TValueType::Nil: out += "nil"; break;
        case TValueType::Binary: Binary(v.bytes, level); break;
        case TValueType::Set:
            out += '[';
            for (size_t i = 0; i < v.set.size(); ++i) {
                if (i) out += ", ";
                out += v.set[i];
            }
            out += ']';
            break;
        case TValueType::Collection:
            // Each item prints as item, an optional [index], its properties two levels deeper and
            // end, all inside angle brackets.
            out += '<';
            for (const auto& item : v.items) {
                NewLine(level + 1);
                out += "item";
                if (item.hasIndex) out += " [" + std::to_string(item.index) + "]";
                out += "\r\n";
                Properties(item.properties, level + 2);
                Indent(level + 1);
                out += "end";
            }
            out += '>';
            break;
        }
    }

    void Properties(const std::vector<TStreamProperty>& props, int level) {
        for (const auto& p : props) {
            Indent(level);
            out += p.name;
            out += " = ";
            Value(p.value, level);
            out += "\r\n";
        }
    }

    void Record(const TComponentRecord& r, int level) {
        Indent(level);
        // Flag 1 is written as inherited, and otherwise flag 4 as inline, so the text shows only
        // one of the two. Flag 2 appears as the bracketed child position.
        if (r.hasFlags && (r.flags & 1)) out += "inherited ";
        else if (r.hasFlags && (r.flags & 4)) out += "inline ";
        else out += "object ";
        if (!r.objectName.empty()) out += r.objectName + ": ";
        out += r.className;
        if (r.hasFlags && (r.flags & 2)) out += " [" + std::to_string(r.childPos) + "]";
        out += "\r\n";
        Properties(r.properties, level + 1);
        for (const auto& c : r.children) Record(c, level + 1);
        Indent(level);
        out += "end\r\n";
    }
};

} // namespace

std::string ComponentToText(const TComponentRecord& record) {
    TextWriter w;
    w.Record(record, 0);
    return std::move(w.out);
}

// ---------------------------------------------------------------------------
// Text parsing

namespace {

// Holds the single lookahead token; line is the line the token started on, and every error message
// reports it.
struct Token {
    enum Kind { End, Ident, Integer, Float, String, Char } kind = End;
    std::string text; // identifier, string contents, or the single character
    int64_t integer = 0;
    long double number = 0;
    int line = 1;
};

class TextParser {
public:
    // Keeps a reference to text, which must outlive the parser, and reads the first token at once
    // so tok_ always holds the current token.
    explicit TextParser(const std::string& text) : s_(text) { Next(); }

    TComponentRecord Object(int depth);
    void ExpectEnd() {
        if (tok_.kind != Token::End) Fail("End of text expected");
    }

private:
    const std::string& s_;
    size_t pos_ = 0;
    int line_ = 1;
    Token tok_;

    [[noreturn]] void Fail(const std::string& message) const {
        throw EComponentStreamError(message + " on line " + std::to_string(tok_.line));
    }

    static bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    void SkipBlanks() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == '\n') ++line_;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') ++pos_;
            else break;
        }
    }

    void Next() {
        SkipBlanks();
        tok_ = Token{};
        tok_.line = line_;
        // A NUL byte ends the text just as the end of the string does.
        if (pos_ >= s_.size() || s_[pos_] == '\0') {
            tok_.kind = Token::End;
            return;
        }
        const char c = s_[pos_];
        if (IsIdentStart(c)) {
            const size_t start = pos_;
            while (pos_ < s_.size() && IsIdentChar(s_[pos_])) ++pos_;
            tok_.kind = Token::Ident;
            tok_.text = s_.substr(start, pos_ - start);
        } else if (c == '\'' || c == '#') {
            StringToken();
        } else if (c == '$') {
            ++pos_;
            const size_t start = pos_;
            uint64_t v = 0;
            while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
                // The check runs before each multiply, so v can not overflow. More than eight
                // significant hex digits fail, while leading zeros are allowed.
                if (v > 0xFFFFFFFFull) Fail("Number too large");
                v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(s_[pos_]))
                                                       ? s_[pos_] - '0'
                                                       : std::tolower(static_cast<unsigned char>(s_[pos_])) - 'a' + 10);
                ++pos_;
            }
            if (pos_ == start) Fail("Hexadecimal digits expected");
            if (v > 0xFFFFFFFFull) Fail("Number too large");
            tok_.kind = Token::Integer;
            // Values above 0x7FFFFFFF wrap to a negative 32-bit integer: $FFFFFFFF reads as -1,
            // while $7FFFFFFF stays 2147483647.
            tok_.integer = v > 0x7FFFFFFF ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   ((c == '-' || c == '+') && pos_ + 1 < s_.size() &&
                    std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
            // A sign belongs to a number only when a digit follows it at once. Otherwise it
            // becomes a Char token, which is how -INF reaches Value.
            NumberToken();
        } else {
            tok_.kind = Token::Char;
            tok_.text = std::string(1, c);
            ++pos_;
        }
    }

    void NumberToken() {
        const size_t start = pos_;
        if (s_[pos_] == '-' || s_[pos_] == '+') ++pos_;
        bool isFloat = false;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            isFloat = true;
            ++pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        // An e or E counts as an exponent only when digits follow it, with an optional sign;
        // otherwise the number ends before the letter.
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
            if (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) {
                isFloat = true;
                pos_ = p;
                while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            }
        }
        std::string text = s_.substr(start, pos_ - start);
        // Single, currency and date markers: read as plain floating-point values.
        if (pos_ < s_.size() && (s_[pos_] == 's' || s_[pos_] == 'S' || s_[pos_] == 'c' || s_[pos_] == 'C' ||
                                 s_[pos_] == 'd' || s_[pos_] == 'D')) {
            // The suffix is consumed but kept out of text, so "5d" reads as the float 5.
            isFloat = true;
            ++pos_;
        }
        // A leading plus is dropped because from_chars does not accept one.
        if (!text.empty() && text[0] == '+') text.erase(0, 1);
        if (isFloat) {
            tok_.kind = Token::Float;
            tok_.number = ParseFloat(text);
        } else {
            tok_.kind = Token::Integer;
            int64_t v = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            // Integers must fit in 32 bits: 2147483648 fails, while -2147483648 is accepted.
            if (r.ec != std::errc() || v < INT32_MIN || v > INT32_MAX) Fail("Integer value out of range");
            tok_.integer = v;
        }
    }

    long double ParseFloat(const std::string& text) const {
        long double v = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            // Denormals and overflows: the C library gives the nearest value (or infinity).
            static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
            v = strtold_l(text.c_str(), nullptr, cLocale);
        } else if (r.ec != std::errc()) {
            Fail("Illegal property value");
        }
        // Values held as doubles print with 15 digits; prefer the double that prints the
        // same so that binary -> text -> binary keeps their exact bits.
        const double d = static_cast<double>(v);
        // For "0.1", the long double nearest 0.1 and the double nearest 0.1 both print as "0.1",
        // so the double is returned.
        if (std::isfinite(d) && FloatToText(static_cast<long double>(d)) == FloatToText(v))
            return static_cast<long double>(d);
        return v;
    }

    // Reads adjacent quoted runs and #codes as one string until any other character, so
    // 'a'#13#10'b' gives a, CR, LF, b.
    void StringToken() {
        tok_.kind = Token::String;
        std::string& out = tok_.text;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == '\'') {
                ++pos_;
                for (;;) {
                    // A quoted run may not cross a line break or the end of the text.
                    if (pos_ >= s_.size() || s_[pos_] == '\r' || s_[pos_] == '\n') Fail("Unterminated string");
                    if (s_[pos_] == '\'') {
                        // Two apostrophes inside quotes stand for one.
                        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
                            out += '\'';
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        break;
                    }
                    out += s_[pos_++];
                }
            } else if (c == '#') {
                ++pos_;
                int code = 0;
                size_t digits = 0;
                if (pos_ < s_.size() && s_[pos_] == '$') {
                    ++pos_;
                    // The digit loops stop once code passes 0xFFFF, so a long digit run can not
                    // overflow int. Any code over 255 then fails, because each code becomes a
                    // single byte.
                    while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_])) && code <= 0xFFFF) {
                        const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_++])));
                        code = code * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : h - 'a' + 10);
                        ++digits;
                    }
                } else {
                    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) && code <= 0xFFFF) {
                        code = code * 10 + (s_[pos_++] - '0');
                        ++digits;
                    }
                }
                if (digits == 0) Fail("Character code expected");
                if (code > 255) Fail("Character code out of range");
                out += static_cast<char>(code);
            } else {
                break;
            }
        }
    }

    bool IsChar(char c) const { return tok_.kind == Token::Char && tok_.text[0] == c; }
    void ExpectChar(char c) {
        if (!IsChar(c)) Fail(std::string("'") + c + "' expected");
        Next();
    }
    bool IsKeyword(const char* word) const {
        return tok_.kind == Token::Ident && SameTextNoCase(tok_.text, word);
    }
    std::string ExpectIdent() {
        if (tok_.kind != Token::Ident) Fail("Identifier expected");
        std::string s = tok_.text;
        Next();
        return s;
    }
    int32_t ExpectInteger() {
        if (tok_.kind != Token::Integer) Fail("Integer expected");
        const auto v = static_cast<int32_t>(tok_.integer);
        Next();
        return v;
    }

    TStreamValue Value(int depth);
    // Dotted names such as Font.Name are joined back into one name. Names over 255 bytes fail
    // because the binary form stores names with a one-byte length.
    TStreamProperty Property(int depth) {
        TStreamProperty p;
        p.name = ExpectIdent();
        while (IsChar('.')) {
            Next();
            p.name += "." + ExpectIdent();
        }
        if (p.name.size() > 255) Fail("Property name too long");
        ExpectChar('=');
        p.value = Value(depth);
        return p;
    }
    std::vector<uint8_t> BinaryBlock();
};

std::vector<uint8_t> TextParser::BinaryBlock() {
    // The digits are read straight from the text: a run like "1A2B" is not one token.
    std::vector<uint8_t> bytes;
    // pending holds the high nibble until its partner arrives, and -1 means none. White space may
    // fall between digits, even inside one byte. pos_ is already past '{', because the Char token
    // consumed it.
    int pending = -1;
    while (true) {
        if (pos_ >= s_.size()) Fail("'}' expected");
        const char c = s_[pos_++];
        if (c == '}') break;
        if (c == '\n') ++line_;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("Illegal binary value");
        const int nibble = std::isdigit(static_cast<unsigned char>(c))
                               ? c - '0'
                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (pending < 0) {
            pending = nibble;
        } else {
            bytes.push_back(static_cast<uint8_t>(pending * 16 + nibble));
            pending = -1;
        }
    }
    if (pending >= 0) Fail("Odd number of hexadecimal digits");
    // Next() reads the token after the closing brace, restoring the one-token lookahead.
    Next();
    return bytes;
}

TStreamValue TextParser::Value(int depth) {
    if (depth > kMaxStreamNesting) Fail("Values nested too deeply");
    TStreamValue v;
    switch (tok_.kind) {
    case Token::Integer:
        v = TStreamValue::Integer(tok_.integer);
        Next();
        return v;
    case Token::Float:
        v = TStreamValue::Float(tok_.number);
        Next();
        return v;
    case Token::String: {
        std::string text = tok_.text;
        Next();
        // A + after a string joins the next string, undoing the split TextWriter::String makes for
        // long texts.
        while (IsChar('+')) {
            Next();
            if (tok_.kind != Token::String) Fail("String expected");
            text += tok_.text;
            Next();
        }
        return TStreamValue::Text(text);
    }
    case Token::Ident:
        // Keywords match in any case; any other identifier is kept as an Ident value.
        if (IsKeyword("False")) v = TStreamValue::Boolean(false);
        else if (IsKeyword("True")) v = TStreamValue::Boolean(true);
        else if (IsKeyword("nil")) v.type = TValueType::Nil;
        else if (IsKeyword("NAN")) v = TStreamValue::Float(std::numeric_limits<long double>::quiet_NaN());
        else if (IsKeyword("INF")) v = TStreamValue::Float(std::numeric_limits<long double>::infinity());
        else v = TStreamValue::Identifier(tok_.text);
        Next();
        return v;
    case Token::Char: break;
    default: Fail("Illegal property value");
    }
    const char c = tok_.text[0];
    // The '-' is a Char token here, so pos_ already points past it; matching INF directly gives
    // negative infinity.
    if (c == '-' && s_.compare(pos_, 3, "INF") == 0) {
        pos_ += 3;
        Next();
        return TStreamValue::Float(-std::numeric_limits<long double>::infinity());
    }
    if (c == '[') {
        v.type = TValueType::Set;
        Next();
        // An empty set [] is allowed; otherwise identifiers are separated by commas.
        if (!IsChar(']')) {
            for (;;) {
                v.set.push_back(ExpectIdent());
                if (IsChar(']')) break;
                ExpectChar(',');
            }
        }
        Next();
        return v;
    }
    if (c == '(') {
        v.type = TValueType::List;
        Next();
        while (!IsChar(')')) {
            if (tok_.kind == Token::End) Fail("')' expected");
            v.list.push_back(Value(depth + 1));
        }
        Next();
        return v;
    }
    if (c == '{') {
        v.type = TValueType::Binary;
        v.bytes = BinaryBlock();
        return v;
    }
    if (c == '<') {
        v.type = TValueType::Collection;
        Next();
        while (!IsChar('>')) {
            if (!IsKeyword("item")) Fail("'item' expected");
            Next();
            TStreamCollectionItem item;
            if (IsChar('[')) {
                Next();
                item.hasIndex = true;
                item.index = ExpectInteger();
                // The index type is the narrowest that fits, so the binary writer later stores the
                // smallest form.
                item.indexType = TStreamValue::Integer(item.index).type;
                ExpectChar(']');
            }
            while (!IsKeyword("end")) {
                if (tok_.kind == Token::End) Fail("'end' expected");
                item.properties.push_back(Property(depth + 1));
            }
            Next();
            v.items.push_back(std::move(item));
        }
        Next();
        return v;
    }
    Fail("Illegal property value");
}

TComponentRecord TextParser::Object(int depth) {
    if (depth > kMaxStreamNesting) Fail("Components nested too deeply");
    TComponentRecord r;
    // The keyword sets the flags: inherited gives 1, inline gives 4, and object gives none.
    if (IsKeyword("inherited")) {
        r.hasFlags = true;
        r.flags = 1;
    } else if (IsKeyword("inline")) {
        r.hasFlags = true;
        r.flags = 4;
    } else if (!IsKeyword("object")) {
        Fail("'object' expected");
    }
    Next();
    std::string first = ExpectIdent();
    // A single identifier is the class alone, while "Name: Class" gives both names.
    if (IsChar(':')) {
        Next();
        r.objectName = first;
        r.className = ExpectIdent();
    } else {
        r.className = first;
    }
    if (IsChar('[')) {
        Next();
        r.hasFlags = true;
        r.flags |= 2;
        r.childPos = ExpectInteger();
        ExpectChar(']');
    }
    for (;;) {
        // Running out of text before end fails. A nested object, inherited or inline keyword
        // starts a child; anything else must be a property.
        if (tok_.kind == Token::End) Fail("'end' expected");
        if (IsKeyword("end")) {
            Next();
            break;
        }
        if (IsKeyword("object") || IsKeyword("inherited") || IsKeyword("inline")) {
            r.children.push_back(Object(depth + 1));
            continue;
        }
        r.properties.push_back(Property(0));
    }
    return r;
}

} // namespace

// Exactly one top-level object is accepted; any token after its end fails.
TComponentRecord ParseComponentText(const std::string& text) {
    TextParser parser(text);
    TComponentRecord r = parser.Object(0);
    parser.ExpectEnd();
    return r;
}

} // namespace korvane
