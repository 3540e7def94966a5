// The component stream's value layouts, text form rules and limits.
#include "JobFixtures.h"
#include "job/ComponentStream.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

using test::A;
using test::Cat;
using test::H;

// Builds a TThing record with exactly one property, so each test sees one value on its own; the
// value is moved into the record.
TComponentRecord OneProperty(const std::string& name, TStreamValue value) {
    TComponentRecord r;
    r.className = "TThing";
    r.properties.push_back({name, std::move(value)});
    return r;
}

// The text of a single property line group (without the object/end lines).
std::string PropertyText(const TStreamValue& v) {
    // Serializes the one-property record. The text opens with the object line and closes with the
    // end line, and cutting both leaves the indented property lines.
    const std::string text = ComponentToText(OneProperty("P", v));
    const std::string head = "object TThing\r\n";
    const std::string tail = "end\r\n";
    // Only the head is checked here; the tail is removed by its length.
    EXPECT_EQ(text.substr(0, head.size()), head);
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

// Each expected layout is ten bytes, as in the 80-bit x87 extended format: a 64-bit significand
// with an explicit leading bit, stored low byte first, then the 16-bit sign-and-exponent field.
// Decoding must return the exact value.
TEST(ComponentStream, ExtendedValuesHaveTheX87Layout) {
    struct Case {
        long double value;
        const char* hex;
    };
    const Case cases[] = {
        {0.0L, "00 00 00 00 00 00 00 00 00 00"},     {1.0L, "00 00 00 00 00 00 00 80 FF 3F"},
        {10.0L, "00 00 00 00 00 00 00 A0 02 40"},    {-2.0L, "00 00 00 00 00 00 00 80 00 C0"},
        {0.5L, "00 00 00 00 00 00 00 80 FE 3F"},     {20.0L, "00 00 00 00 00 00 00 A0 03 40"},
    };
    for (const auto& c : cases) {
        const auto bytes = EncodeExtended(c.value);
        // The encoded bytes are copied into a vector so they compare with the parsed hex; the
        // streamed double names the failing case.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), H(c.hex)) << static_cast<double>(c.value);
        EXPECT_EQ(DecodeExtended(bytes), c.value);
    }
    // Widened doubles keep their exact value.
    for (double d : {0.1, -12.5, 1e-300, 29.97002997002997, 1e300}) {
        EXPECT_EQ(DecodeExtended(EncodeExtended(d)), static_cast<long double>(d));
    }
}

TEST(ComponentStream, IntegersUseTheSmallestWidth) {
    struct Case {
        int64_t v;
        TValueType type;
        const char* bytes;
    };
    // Each boundary picks the width: 127 still fits Int8 while 128 needs Int16, and -32768 fits
    // Int16 while 32768 needs Int32. The first byte of each expected group is the type tag,
    // followed by the value low byte first, so -32768 is 00 80.
    const Case cases[] = {
        {0, TValueType::Int8, "02 00"},           {-128, TValueType::Int8, "02 80"},
        {127, TValueType::Int8, "02 7F"},         {128, TValueType::Int16, "03 80 00"},
        {-32768, TValueType::Int16, "03 00 80"},  {32768, TValueType::Int32, "04 00 80 00 00"},
        {4294967295ll, TValueType::Int32, "04 FF FF FF FF"}, // unsigned above 2^31-1: its negative pattern
    };
    for (const auto& c : cases) {
        // Integer() chooses the type from the value. The type is checked before the binary form,
        // so a wrong width is reported as such.
        const TStreamValue v = TStreamValue::Integer(c.v);
        EXPECT_EQ(v.type, c.type);
        const auto bin = WriteComponentBinary(OneProperty("P", v));
        // The expected stream is the signature, the class name after its length 6, the property
        // name "P", the value bytes, then two closing zero bytes.
        const auto expected = Cat({A("TPF0"), H("06"), A("TThing"), H("00 01"), A("P"), H(c.bytes), H("00 00")});
        EXPECT_EQ(bin, expected);
    }
}

TEST(ComponentStream, TextsOf64And65And300CharactersWrap) {
    // 64 characters are the longest text kept on the property's own line.
    const std::string s64(64, 'a');
    EXPECT_EQ(PropertyText(TStreamValue::Text(s64)), "  P = '" + s64 + "'\r\n");
    const std::string s65(65, 'b');
    // One character over the limit moves the whole text onto continuation lines indented four
    // spaces. Each quoted piece is joined to the next by " +".
    EXPECT_EQ(PropertyText(TStreamValue::Text(s65)),
              "  P = \r\n    '" + std::string(64, 'b') + "' +\r\n    'b'\r\n");
    std::string s300;
    // Cycles through the alphabet so the pieces differ from one another.
    for (int i = 0; i < 300; ++i) s300 += static_cast<char>('a' + i % 26);
    const std::string t = PropertyText(TStreamValue::Text(s300));
    // Even the long text begins on a new line after "P = ".
    EXPECT_EQ(t.substr(0, 10), "  P = \r\n  ");
    // Five lines of at most 64 characters each.
    size_t lines = 0;
    // Counts the quoted pieces by their four-space indent. 300 characters split as 64, 64, 64, 64
    // and 44, which makes five.
    for (size_t at = t.find("    '"); at != std::string::npos; at = t.find("    '", at + 1)) ++lines;
    EXPECT_EQ(lines, 5u);
    // The stored type depends on the byte length: 255 still fits a String, and 256 or more needs
    // an LString, so the 300-character text is one too.
    EXPECT_EQ(TStreamValue::Text(s300).type, TValueType::LString);
    EXPECT_EQ(TStreamValue::Text(std::string(255, 'x')).type, TValueType::String);
    EXPECT_EQ(TStreamValue::Text(std::string(256, 'x')).type, TValueType::LString);
}

TEST(ComponentStream, QuotesAndControlCharactersBecomeCodes) {
    struct Case {
        std::string value;
        const char* text;
    };
    // Printable runs stay inside quotes, while a quote or a control character leaves them as a
    // #code. An empty text is a pair of quotes, and a text of one quote has no quoted run at all.
    const Case cases[] = {
        {"", "''"},
        {"It's", "'It'#39's'"},
        {"a\r\nb", "'a'#13#10'b'"},
        {"'", "#39"},
        {"\t", "#9"},
        {"tab\there", "'tab'#9'here'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PropertyText(TStreamValue::Text(c.value)), std::string("  P = ") + c.text + "\r\n");
        // Parses the full text, with its object and end lines, to show that every code decodes
        // back to the original bytes.
        const TComponentRecord back = ParseComponentText(ComponentToText(OneProperty("P", TStreamValue::Text(c.value))));
        EXPECT_EQ(back.properties.at(0).value.text, c.value);
    }
}

TEST(ComponentStream, MultiByteCharactersAreNeverSplit) {
    // 63 ASCII characters then a three-byte character: the break comes after it.
    const std::string s = std::string(63, 'a') + "\xE3\x81\x82" + "zz";
    // The 63 ASCII bytes plus the three bytes of the character make 66, past the 64 limit. The
    // character still stays whole at the end of the first piece rather than being cut after its
    // first byte.
    const std::string t = PropertyText(TStreamValue::Text(s));
    EXPECT_NE(t.find("\xE3\x81\x82' +\r\n"), std::string::npos) << t;
    // The parsed value must equal the original bytes, so the break did not split the character.
    EXPECT_EQ(ParseComponentText(ComponentToText(OneProperty("P", TStreamValue::Text(s)))).properties[0].value.text, s);
}

TEST(ComponentStream, BinaryValuesOf31And32And33Bytes) {
    // Fills n bytes with i * 7 so that neighbouring bytes differ.
    auto bytes = [](size_t n) {
        std::vector<uint8_t> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
        return b;
    };
    // Upper-case hex, two digits per byte, of b[from, to).
    auto hex = [](const std::vector<uint8_t>& b, size_t from, size_t to) {
        static const char* d = "0123456789ABCDEF";
        std::string s;
        for (size_t i = from; i < to; ++i) s += std::string{d[b[i] >> 4], d[b[i] & 15]};
        return s;
    };
    const auto b31 = bytes(31), b32 = bytes(32), b33 = bytes(33);
    // Up to 31 bytes stay inside the braces on the property line. At 32 the data starts on its own
    // indented line, and each line holds at most 32 bytes (64 digits), so 33 bytes need a second
    // line with one byte.
    EXPECT_EQ(PropertyText(TStreamValue::BinaryData(b31)), "  P = {" + hex(b31, 0, 31) + "}\r\n");
    EXPECT_EQ(PropertyText(TStreamValue::BinaryData(b32)), "  P = {\r\n    " + hex(b32, 0, 32) + "}\r\n");
    EXPECT_EQ(PropertyText(TStreamValue::BinaryData(b33)),
              "  P = {\r\n    " + hex(b33, 0, 32) + "\r\n    " + hex(b33, 32, 33) + "}\r\n");
    // An empty value is just a pair of braces on the property line.
    EXPECT_EQ(PropertyText(TStreamValue::BinaryData({})), "  P = {}\r\n");
    // Each size must parse back to the same bytes.
    for (const auto& b : {b31, b32, b33}) {
        const auto back = ParseComponentText(ComponentToText(OneProperty("P", TStreamValue::BinaryData(b))));
        EXPECT_EQ(back.properties.at(0).value.bytes, b);
    }
}

TEST(ComponentStream, FloatText) {
    struct Case {
        long double v;
        const char* text;
    };
    // Integral values print without a decimal point, negative zero prints as "-0.0" to keep its
    // sign, and exponents use "E" with no plus sign or leading zeros. 29.97002997002997 rounds to
    // 15 significant digits, 29.9700299700300, and dropping the trailing zeros gives
    // 29.97002997003.
    const Case cases[] = {{20.0L, "20"},   {0.0L, "0"},           {-0.0L, "-0.0"},        {-12.5L, "-12.5"},      {0.1, "0.1"},
                          {1e-7, "1E-7"}, {1.5e20L, "1.5E20"},   {29.97002997002997, "29.97002997003"},
                          {100.0L, "100"}, {123456789012345.0L, "123456789012345"}};
    for (const auto& c : cases) EXPECT_EQ(FloatToText(c.v), c.text);
    // Extremes of the 80-bit range (a damaged file can hold any bits) survive the text form.
    for (long double extreme : {6.11562999094912e-4944L, 1e-4940L, 1e4000L, -3e-4950L}) {
        // Builds the text by hand, with a class name only and the float text as the value.
        const auto back = ParseComponentText("object X\r\n  P = " + FloatToText(extreme) + "\r\nend\r\n");
        EXPECT_EQ(FloatToText(back.properties[0].value.FloatValue()), FloatToText(extreme));
        EXPECT_NE(back.properties[0].value.FloatValue(), 0.0L);
    }
    // Every float text parses back to a value printing the same.
    for (const auto& c : cases) {
        // An integral text such as "20" would parse as an integer, so ".0" is appended to make the
        // parser read a float. Texts that already contain "." or "E" go in unchanged.
        const auto back = ParseComponentText(std::string("object X\r\n  P = ") + c.text +
                                             (std::string(c.text).find_first_of(".E") == std::string::npos ? ".0" : "") +
                                             "\r\nend\r\n");
        EXPECT_EQ(FloatToText(back.properties[0].value.FloatValue()), c.text);
        // Values held as doubles whose 15 digits are exact keep their bits.
        const bool exactDouble = static_cast<long double>(static_cast<double>(c.v)) == c.v &&
                                 std::string(c.text) != "29.97002997003";
        if (exactDouble) {
            EXPECT_EQ(back.properties[0].value.extended, EncodeExtended(c.v)) << c.text;
        }
    }
}

TEST(ComponentStream, CollectionsListsAndSetsInTextForm) {
    // A collection with two items: the first has no index, the second has index 5 and a dotted
    // property name.
    TStreamValue collection;
    collection.type = TValueType::Collection;
    TStreamCollectionItem first;
    first.properties.push_back({"A", TStreamValue::Integer(1)});
    TStreamCollectionItem second;
    second.hasIndex = true;
    second.index = 5;
    second.properties.push_back({"B.C", TStreamValue::Boolean(true)});
    collection.items = {first, second};
    // Items open with "item", plus "[index]" when one is set, and close with "end", and the last
    // "end" carries the closing ">". A list puts each element on its own line inside parentheses,
    // a set uses square brackets with ", ", and Nil prints "nil".
    EXPECT_EQ(PropertyText(collection), "  P = <\r\n"
                                        "    item\r\n"
                                        "      A = 1\r\n"
                                        "    end\r\n"
                                        "    item [5]\r\n"
                                        "      B.C = True\r\n"
                                        "    end>\r\n");
    TStreamValue empty;
    empty.type = TValueType::Collection;
    // An empty collection keeps both brackets on the property line.
    EXPECT_EQ(PropertyText(empty), "  P = <>\r\n");
    TStreamValue list;
    list.type = TValueType::List;
    list.list = {TStreamValue::Integer(1), TStreamValue::Identifier("abc")};
    EXPECT_EQ(PropertyText(list), "  P = (\r\n    1\r\n    abc)\r\n");
    TStreamValue set;
    set.type = TValueType::Set;
    set.set = {"fsBold", "fsItalic"};
    EXPECT_EQ(PropertyText(set), "  P = [fsBold, fsItalic]\r\n");
    TStreamValue nil;
    nil.type = TValueType::Nil;
    EXPECT_EQ(PropertyText(nil), "  P = nil\r\n");

    // All of them survive text -> binary -> text.
    TComponentRecord r;
    r.className = "TThing";
    r.properties = {{"C", collection}, {"E", empty}, {"L", list}, {"S", set}, {"N", nil}};
    const std::string text = ComponentToText(r);
    const auto binary = WriteComponentBinary(ParseComponentText(text));
    EXPECT_EQ(ComponentToText(ReadComponentBinary(binary.data(), binary.size())), text);
    // The item index is written as an integer value before the item marker.
    const auto expectedItems = Cat({H("0E 01 01"), A("A"), H("02 01 00 02 05 01 03"), A("B.C"), H("09 00 00")});
    EXPECT_NE(std::search(binary.begin(), binary.end(), expectedItems.begin(), expectedItems.end()), binary.end());
}

TEST(ComponentStream, ParserAcceptsTheTextSyntax) {
    // Covers hexadecimal with $, a negative number, a string joined across lines and ended by a #
    // code, a doubled quote, an "s" suffix on a float, an exponent, a lower-case boolean and a
    // nested object.
    const std::string text = "object Name1: TThing\r\n"
                             "  Hex = $FF\r\n"
                             "  Neg = -5\r\n"
                             "  Joined = 'ab' +\r\n    'cd'#65\r\n"
                             "  Quoted = 'it''s'\r\n"
                             "  Single = 1.5s\r\n"
                             "  Exp = 2.5E3\r\n"
                             "  Flag = false\r\n"
                             "  object Child: TChild\r\n"
                             "    X = 1\r\n"
                             "  end\r\n"
                             "end\r\n";
    const TComponentRecord r = ParseComponentText(text);
    EXPECT_EQ(r.objectName, "Name1");
    EXPECT_EQ(r.className, "TThing");
    // Seven properties, because the child object goes into children and not into the property
    // list.
    ASSERT_EQ(r.properties.size(), 7u);
    EXPECT_EQ(r.properties[0].value.integer, 255);
    // 255 is above Int8's 127, so the smallest width that holds it is Int16.
    EXPECT_EQ(r.properties[0].value.type, TValueType::Int16);
    EXPECT_EQ(r.properties[1].value.integer, -5);
    // 'ab' + 'cd' followed directly by #65 gives abcdA.
    EXPECT_EQ(r.properties[2].value.text, "abcdA");
    EXPECT_EQ(r.properties[3].value.text, "it's");
    EXPECT_EQ(r.properties[4].value.FloatValue(), 1.5L);
    EXPECT_EQ(r.properties[5].value.FloatValue(), 2500.0L);
    EXPECT_EQ(r.properties[6].value.type, TValueType::False);
    ASSERT_EQ(r.children.size(), 1u);
    EXPECT_EQ(r.children[0].className, "TChild");
}

TEST(ComponentStream, ParserRejectsBadText) {
    // Every text must throw EComponentStreamError, including an empty one and one whose first word
    // is not "object".
    const char* cases[] = {
        "object X\r\n  P = ;\r\nend\r\n",          // not a value
        "object X\r\n  P = 'open\r\nend\r\n",       // unterminated string
        "object X\r\n  P = {ABC}\r\nend\r\n",       // odd digit count
        "object X\r\n  P = {AZ}\r\nend\r\n",        // not hexadecimal
        "object X\r\n  P = 99999999999\r\nend\r\n", // beyond 32 bits
        "object X\r\n  P = #300\r\nend\r\n",        // character code beyond a byte
        "object X\r\n  P = 1\r\n",                  // no end
        "object X\r\n  P = <\r\n    foo\r\n  >\r\nend\r\n",
        "thing X\r\nend\r\n",
        "",
    };
    for (const char* text : cases) {
        EXPECT_THROW(ParseComponentText(text), EComponentStreamError) << text;
    }
    try {
        ParseComponentText("object X\r\n  A = 1\r\n  P = ;\r\nend\r\n");
        // Reaching this line means no exception was thrown.
        FAIL();
    } catch (const EComponentStreamError& e) {
        EXPECT_STREQ(e.what(), "Illegal property value on line 3");
    }
}

TEST(ComponentStream, NestingIsBounded) {
    // Two hundred nested lists, two hundred nested objects and two hundred nested binary
    // collections must each end in EComponentStreamError and not in any other outcome.
    std::string text = "object X\r\n  P = ";
    for (int i = 0; i < 200; ++i) text += "(";
    EXPECT_THROW(ParseComponentText(text), EComponentStreamError);
    std::string children;
    for (int i = 0; i < 200; ++i) children += "object C" + std::to_string(i) + "\r\n";
    EXPECT_THROW(ParseComponentText(children), EComponentStreamError);
    // The same binary prefix as the other binary tests: the signature, the class name "X" after
    // its length, then the property "P".
    std::vector<uint8_t> deep = Cat({A("TPF0"), H("01"), A("X"), H("00 01"), A("P")});
    // Each four-byte group repeats the opening that starts a collection (0E) in the binary of
    // CollectionsListsAndSetsInTextForm. The data therefore nests 200 levels deep and is never
    // closed.
    for (int i = 0; i < 200; ++i) deep.push_back(0x0E), deep.push_back(0x01), deep.push_back(0x01), deep.push_back('Q');
    EXPECT_THROW(ReadComponentBinary(deep.data(), deep.size()), EComponentStreamError);
}

TEST(ComponentStream, BinaryLengthsAreCheckedBeforeUse) {
    // Each stream claims more bytes than it holds, or holds something the reader does not know.
    // The cases are a long-string length of 0x7FFFFFFF before three bytes, a binary length with
    // its top bit set, a short string of 0x20 bytes with only five present, an extended value with
    // two of its ten bytes, an unknown type tag, a class name of 0x40 bytes with one, and a wrong
    // signature.
    const std::vector<std::vector<uint8_t>> cases = {
        Cat({A("TPF0"), H("01"), A("X"), H("00 01"), A("P"), H("0C FF FF FF 7F"), A("abc")}), // long string
        Cat({A("TPF0"), H("01"), A("X"), H("00 01"), A("P"), H("0A 00 00 00 80")}),           // binary
        Cat({A("TPF0"), H("01"), A("X"), H("00 01"), A("P"), H("06 20"), A("short")}),        // short string
        Cat({A("TPF0"), H("01"), A("X"), H("00 01"), A("P"), H("05 00 00")}),                 // extended
        Cat({A("TPF0"), H("01"), A("X"), H("00 01"), A("P"), H("10")}),                       // unknown type
        Cat({A("TPF0"), H("40"), A("X")}),                                                    // class name
        Cat({A("TPF1")}),
    };
    for (const auto& bytes : cases) {
        EXPECT_THROW(ReadComponentBinary(bytes.data(), bytes.size()), EComponentStreamError);
    }
}

TEST(ComponentStream, ResourceHeader) {
    // The name is written in upper case, so "job" becomes "JOB", and the 16-bit value 0x0102
    // appears low byte first as "02 01".
    EXPECT_EQ(ResourceHeader("job", 0x0102), Cat({H("FF 0A 00"), A("JOB"), H("00 30 10 02 01 00 00")}));
    std::string name;
    const auto header = ResourceHeader("MPEG", 5);
    // The return value is the header length. Three bytes, the four letters, a zero and six more
    // bytes make 14, and the name comes back through the pointer.
    EXPECT_EQ(ParseResourceHeader(header.data(), header.size(), &name), 14u);
    EXPECT_EQ(name, "MPEG");
    // A header with a different second byte is not accepted and yields 0; the name pointer may be
    // left out.
    const auto bad = H("FF 0B 00 41 00");
    EXPECT_EQ(ParseResourceHeader(bad.data(), bad.size()), 0u);
}

} // namespace
} // namespace korvane
