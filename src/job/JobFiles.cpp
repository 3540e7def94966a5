/*
 * Saves and loads MPEG settings, encode projects and batch lists as component streams, in a binary
 * form behind a resource header or in a text form. Each object is wrapped in a temporary root
 * object that publishes it as one property; writing walks the class info into a flat record of
 * dotted property names, and reading applies each named property back onto the wrapped object. A
 * load first checks the header against the expected kind, resets the target, tries the binary form
 * and falls back to the text parser. The stream and file methods of all three classes route
 * through the same byte-level helpers.
 */
#include "job/JobFiles.h"

#include "job/BatchEncodeList.h"
#include "job/MPEGConfig.h"
#include "job/MPEGEncodeJob.h"
#include "platform/PosixFile.h"
#include "streams/LargeStream.h"

#include <algorithm>
#include <cerrno>
#include <typeinfo>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

// Indexed by the enumeration's value, so the rows must stay in the order of TJobFileKind.
const TJobFileKindInfo& JobFileKindInfo(TJobFileKind kind) {
    static const TJobFileKindInfo kInfo[] = {
        {TJobFileKind::Settings, "MPEG", "TMPEGConfigFile", "MPEG", ".mcf", "MPEG setting template"},
        {TJobFileKind::Project, "JOB", "TMPEGEncodeJobFile", "Job", ".kvp", "project"},
        {TJobFileKind::BatchList, "JOB", "TKorvaneBatchEncodeList", "List", ".kvb", "batch list"},
    };
    return kInfo[static_cast<int>(kind)];
}

// ---------------------------------------------------------------------------
// Root objects: thin containers publishing the object as one property.

namespace {

// Stands in for the stream's top object. It does not own target, which must outlive it, and
// exposes the target as the single property named for the kind, as a collection for batch lists
// and as an object otherwise.
class TJobFileRoot : public TPersistent {
public:
    TJobFileRoot(TJobFileKind kind, TPersistent* target) : kind_(kind), target_(target) {}
    const TClassInfo& ClassInfo() const override { return Info(kind_); }

    std::string Name;
    int32_t Tag = 0;

private:
    // One class info per kind, built once on first use and shared by every root of that kind.
    static const TClassInfo& Info(TJobFileKind kind) {
        static const TClassInfo infos[3] = {Make(TJobFileKind::Settings), Make(TJobFileKind::Project),
                                            Make(TJobFileKind::BatchList)};
        return infos[static_cast<int>(kind)];
    }
    static TClassInfo Make(TJobFileKind kind) {
        const auto& k = JobFileKindInfo(kind);
        TClassInfo ci;
        ci.className = k.rootClass;
        TPropInfo name = props::Text("Name", &TJobFileRoot::Name);
        // Name is never written, though a stream that holds it can still set it on the root.
        name.stored = [](const TPersistent&) { return false; };
        ci.props.push_back(name);
        ci.props.push_back(props::Int("Tag", &TJobFileRoot::Tag, 0));
        TPropInfo root;
        root.name = k.rootProperty;
        root.kind = kind == TJobFileKind::BatchList ? TPropKind::Collection : TPropKind::Object;
        // Both accessors return the wrapped object, so reading and writing pass straight through
        // the root to it.
        root.object = [](TPersistent& o) -> TPersistent& { return *static_cast<TJobFileRoot&>(o).target_; };
        root.constObject = [](const TPersistent& o) -> const TPersistent& {
            return *static_cast<const TJobFileRoot&>(o).target_;
        };
        ci.props.push_back(root);
        return ci;
    }

    TJobFileKind kind_;
    TPersistent* target_;
};

// ---------------------------------------------------------------------------
// Writing objects

void WriteObjectProperties(const TPersistent& object, const std::string& prefix, std::vector<TStreamProperty>& out) {
    // Flattens properties into one list: an object property A holding B is written as "A.B", a
    // collection becomes a single value whose items carry unprefixed names, and the defined data
    // properties follow all published ones.
    const TClassInfo& info = object.ClassInfo();
    for (const auto& p : info.props) {
        // A stored predicate that returns false leaves the property out entirely.
        if (p.stored && !p.stored(object)) continue;
        const std::string name = prefix + p.name;
        switch (p.kind) {
        case TPropKind::Object: WriteObjectProperties(p.constObject(object), name + ".", out); continue;
        case TPropKind::Collection: {
            const auto& collection = static_cast<const TCollection&>(p.constObject(object));
            TStreamValue v;
            v.type = TValueType::Collection;
            for (size_t i = 0; i < collection.Count(); ++i) {
                TStreamCollectionItem item;
                WriteObjectProperties(collection.Item(i), "", item.properties);
                v.items.push_back(std::move(item));
            }
            out.push_back({name, std::move(v)});
            continue;
        }
        case TPropKind::Integer:
        case TPropKind::Unsigned:
        case TPropKind::Boolean:
        case TPropKind::Enumeration: {
            const int64_t v = p.getOrdinal(object);
            // An ordinal value equal to its declared default is omitted, so on reading the object
            // keeps the value it already holds for it.
            if (p.declaredDefault && *p.declaredDefault == v) continue;
            if (p.kind == TPropKind::Boolean) out.push_back({name, TStreamValue::Boolean(v != 0)});
            else if (p.kind == TPropKind::Enumeration)
                out.push_back({name, TStreamValue::Identifier(p.enumInfo->Name(static_cast<int>(v)))});
            else out.push_back({name, TStreamValue::Integer(v)});
            continue;
        }
        case TPropKind::Float: out.push_back({name, TStreamValue::Float(p.getFloat(object))}); continue;
        case TPropKind::Text: out.push_back({name, TStreamValue::Text(p.getText(object))}); continue;
        }
    }
    for (const auto& d : info.defined) {
        if (!d.writeData) continue;
        std::vector<uint8_t> data;
        // A writer returning false writes nothing under that name.
        if (d.writeData(object, data)) out.push_back({prefix + d.name, TStreamValue::BinaryData(std::move(data))});
    }
}

// ---------------------------------------------------------------------------
// Reading objects

// One published property could not take its value: it keeps its current value.
struct SkipProperty {};

void ApplyProperties(TPersistent& object, const std::vector<TStreamProperty>& props);

// Converts one stream value to the property's kind, or throws SkipProperty when the value's type
// does not fit, so a mismatched value is dropped instead of failing the load.
void SetPublished(TPersistent& object, const TPropInfo& p, const TStreamValue& v) {
    switch (p.kind) {
    case TPropKind::Integer:
    case TPropKind::Unsigned:
        if (!v.IsInteger()) throw SkipProperty{};
        // Unsigned values are cut to 32 bits and read back as unsigned, so -1 becomes 4294967295.
        p.setOrdinal(object, p.kind == TPropKind::Unsigned ? static_cast<int64_t>(static_cast<uint32_t>(v.integer))
                                                           : v.integer);
        return;
    case TPropKind::Boolean:
        if (v.type == TValueType::True || v.type == TValueType::False) {
            p.setOrdinal(object, v.type == TValueType::True ? 1 : 0);
        } else if (v.type == TValueType::Ident && SameTextNoCase(v.text, "True")) {
            p.setOrdinal(object, 1);
        } else if (v.type == TValueType::Ident && SameTextNoCase(v.text, "False")) {
            p.setOrdinal(object, 0);
        } else {
            throw SkipProperty{};
        }
        return;
    case TPropKind::Enumeration: {
        std::string name;
        if (v.type == TValueType::Ident) name = v.text;
        else if (v.type == TValueType::True) name = "True";
        else if (v.type == TValueType::False) name = "False";
        else throw SkipProperty{};
        // A name missing from the enumeration is skipped, leaving the current ordinal.
        const int ordinal = p.enumInfo->Find(name);
        if (ordinal < 0) throw SkipProperty{};
        p.setOrdinal(object, ordinal);
        return;
    }
    case TPropKind::Float:
        if (v.type == TValueType::Extended) p.setFloat(object, v.FloatValue());
        else if (v.IsInteger()) p.setFloat(object, static_cast<long double>(v.integer));
        else throw SkipProperty{};
        return;
    case TPropKind::Text:
        if (v.type != TValueType::String && v.type != TValueType::LString) throw SkipProperty{};
        p.setText(object, v.text);
        return;
    case TPropKind::Collection: {
        if (v.type != TValueType::Collection) throw SkipProperty{};
        if (v.items.empty()) return; // an empty collection leaves the current items
        auto& collection = static_cast<TCollection&>(p.object(object));
        // A non-empty collection replaces the old items: each stream item is added and filled
        // recursively through ApplyProperties.
        collection.Clear();
        for (const auto& item : v.items) ApplyProperties(collection.AddItem(), item.properties);
        return;
    }
    // A whole object cannot arrive as one value; its members come as dotted names instead.
    case TPropKind::Object: throw SkipProperty{};
    }
}

// Walks the dotted name one part at a time through object properties. The last part is set as a
// published property or, failing that, handed to a defined property's reader; a middle part that
// names no object property ends the walk without error.
void ApplyProperty(TPersistent& root, const TStreamProperty& prop) {
    TPersistent* object = &root;
    std::string_view rest = prop.name;
    for (;;) {
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        const TPropInfo* p = object->ClassInfo().Find(part);
        if (dot == std::string_view::npos) {
            if (p) {
                try {
                    SetPublished(*object, *p, prop.value);
                } catch (const SkipProperty&) {
                }
                return;
            }
            if (const TDefinedPropInfo* d = object->ClassInfo().FindDefined(part)) {
                // Errors here end the attempt.
                if (d->readData) {
                    // Unlike published properties, a defined binary property holding another value
                    // type fails the whole load.
                    if (prop.value.type != TValueType::Binary)
                        throw EComponentStreamError("Binary data expected for " + prop.name);
                    d->readData(*object, prop.value.bytes);
                } else if (d->readValue) {
                    d->readValue(*object, prop.value);
                }
            }
            return; // unknown names are ignored
        }
        if (!p || p->kind != TPropKind::Object) return;
        object = &p->object(*object);
        rest = rest.substr(dot + 1);
    }
}

void ApplyProperties(TPersistent& object, const std::vector<TStreamProperty>& props) {
    for (const auto& p : props) ApplyProperty(object, p);
}

// Trims every byte up to and including space, which covers tabs and line breaks too.
std::string TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

// The binary form is recognized by these three leading bytes alone.
bool IsBinaryStart(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0x0A && bytes[2] == 0x00;
}

// The binary form's resource name and class name, or false when they cannot be read.
bool BinaryNames(const std::vector<uint8_t>& bytes, std::string& resource, std::string& className) {
    // Only up to 80 bytes after the resource header are examined; the stream signature must be
    // followed by a length byte and that many bytes of class name.
    const size_t header = ParseResourceHeader(bytes.data(), bytes.size(), &resource);
    if (header == 0) return false;
    const size_t end = std::min(bytes.size(), header + 80);
    if (end < header + 5 || std::memcmp(bytes.data() + header, "TPF0", 4) != 0) return false;
    const size_t length = bytes[header + 4];
    if (header + 5 + length > end) return false;
    className.assign(reinterpret_cast<const char*>(bytes.data() + header + 5), length);
    return true;
}

// The text form's "object" keyword and what follows it, from the first 79 bytes.
bool TextStart(const std::vector<uint8_t>& bytes, std::string& keyword, std::string& afterBlank) {
    // Only text up to the first NUL or 79 bytes is looked at, and the keyword must be followed by
    // a space.
    const size_t limit = std::min<size_t>(bytes.size(), 79);
    size_t n = 0;
    while (n < limit && bytes[n] != 0) ++n;
    const std::string text = TrimBlanks(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) return false;
    keyword = TrimBlanks(std::string_view(text).substr(0, blank));
    afterBlank = text.substr(blank + 1);
    return true;
}

} // namespace

// Every mismatch raises the same "Illegal stream format" message. In the text form only as many
// characters after the keyword as the class name has are compared, so anything may follow the
// class name.
void CheckJobFileHeader(const std::vector<uint8_t>& bytes, TJobFileKind kind) {
    const auto& k = JobFileKindInfo(kind);
    const std::string className = k.rootClass;
    bool ok = false;
    if (IsBinaryStart(bytes)) {
        std::string resource, storedClass;
        ok = BinaryNames(bytes, resource, storedClass) && SameTextNoCase(resource, k.resourceName) &&
             SameTextNoCase(storedClass, className);
    } else {
        std::string keyword, after;
        if (TextStart(bytes, keyword, after)) {
            ok = SameTextNoCase(keyword, "object") &&
                 SameTextNoCase(TrimBlanks(std::string_view(after).substr(0, className.size())), className);
        }
    }
    if (!ok) throw EComponentStreamError("Illegal stream format");
}

// Tries the kinds in a fixed order and returns the first whose header matches, together with
// whether the bytes are in the binary form; nullopt when no kind matches.
std::optional<TDetectedJobFile> DetectJobFile(const std::vector<uint8_t>& bytes) {
    for (auto kind : {TJobFileKind::Settings, TJobFileKind::Project, TJobFileKind::BatchList}) {
        try {
            CheckJobFileHeader(bytes, kind);
            return TDetectedJobFile{kind, IsBinaryStart(bytes)};
        } catch (const EComponentStreamError&) {
        }
    }
    return std::nullopt;
}

TComponentRecord ObjectToRecord(const TPersistent& object, TJobFileKind kind) {
    // The root stores a non-const pointer, but writing reaches the target only through
    // constObject.
    TJobFileRoot root(kind, const_cast<TPersistent*>(&object)); // only read through the const accessors
    TComponentRecord record;
    record.className = root.ClassName();
    WriteObjectProperties(root, "", record.properties);
    return record;
}

void ApplyRecord(TPersistent& object, const TComponentRecord& record, TJobFileKind kind) {
    // Properties absent from the record keep the object's current values.
    TJobFileRoot root(kind, &object);
    ApplyProperties(root, record.properties);
}

std::vector<uint8_t> RecordToBinaryFile(const TComponentRecord& record, const std::string& resourceName) {
    const std::vector<uint8_t> body = WriteComponentBinary(record);
    // The header records the body's size, so the body is built first and appended after it.
    std::vector<uint8_t> file = ResourceHeader(resourceName, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TComponentRecord RecordFromFileBytes(const std::vector<uint8_t>& bytes) {
    if (IsBinaryStart(bytes)) {
        const size_t header = ParseResourceHeader(bytes.data(), bytes.size());
        if (header == 0) throw EComponentStreamError("Illegal stream format");
        return ReadComponentBinary(bytes.data() + header, bytes.size() - header);
    }
    // Anything not starting with the binary bytes goes to the text parser.
    return ParseComponentText(std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> SaveObjectToBytes(const TPersistent& object, TJobFileKind kind, bool textForm) {
    const TComponentRecord record = ObjectToRecord(object, kind);
    if (textForm) {
        const std::string text = ComponentToText(record);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    return RecordToBinaryFile(record, JobFileKindInfo(kind).resourceName);
}

void LoadObjectFromBytes(TPersistent& object, TJobFileKind kind, const std::vector<uint8_t>& bytes) {
    // The header is checked before anything is reset, so a file of the wrong kind leaves the
    // object untouched; a project is then reset and a batch list cleared, so the load starts from
    // that state.
    CheckJobFileHeader(bytes, kind);
    auto* job = kind == TJobFileKind::Project ? static_cast<TMPEGEncodeJob*>(&object) : nullptr;
    if (job) job->Reset();
    if (kind == TJobFileKind::BatchList) static_cast<TBatchEncodeList&>(object).Clear();
    try {
        try {
            // Text-form bytes throw here on purpose to reach the text parser below.
            if (!IsBinaryStart(bytes)) throw EComponentStreamError("not the binary form");
            const size_t header = ParseResourceHeader(bytes.data(), bytes.size());
            if (header == 0) throw EComponentStreamError("Illegal stream format");
            const TComponentRecord record = ReadComponentBinary(bytes.data() + header, bytes.size() - header);
            ApplyRecord(object, record, kind);
        } catch (const std::exception&) {
            // The text form; a damaged binary file fails here with the parser's message.
            const TComponentRecord record = ParseComponentText(std::string(bytes.begin(), bytes.end()));
            ApplyRecord(object, record, kind);
        }
    } catch (...) {
        // EnsureSource runs after a failed load as well as a successful one, before the exception
        // passes on.
        if (job) job->EnsureSource();
        throw;
    }
    if (job) job->EnsureSource();
}

// ---------------------------------------------------------------------------
// Files

std::vector<uint8_t> ReadRemainingStream(TLargeStream& stream) {
    // Reads from the current position to the end; a position past the end yields an empty vector,
    // and anything above kMaxJobFileSize is refused before the buffer is allocated.
    const int64_t position = stream.GetPosition();
    const int64_t size = stream.GetSize();
    const int64_t remaining = size > position ? size - position : 0;
    if (remaining > kMaxJobFileSize) throw EComponentStreamError("The file is too large to be a settings, project or batch file");
    std::vector<uint8_t> bytes(static_cast<size_t>(remaining));
    if (remaining > 0) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(remaining));
    return bytes;
}

std::vector<uint8_t> ReadJobFile(const std::string& fileName) {
    // Opened for reading, with writers shut out while the file is read.
    TLargeFileStream stream(fileName, 0, fmOpenRead | fmShareDenyWrite);
    return ReadRemainingStream(stream);
}

// ---------------------------------------------------------------------------
// Load and save of the three object kinds

void TMPEGConfig::LoadFromStream(TLargeStream& stream) {
    // A stream load reads from the stream's current position to its end.
    LoadObjectFromBytes(*this, TJobFileKind::Settings, ReadRemainingStream(stream));
}
void TMPEGConfig::LoadFromFile(const std::string& fileName) {
    LoadObjectFromBytes(*this, TJobFileKind::Settings, ReadJobFile(fileName));
}
void TMPEGConfig::SaveToStream(TLargeStream& stream, bool textForm) const {
    const auto bytes = SaveObjectToBytes(*this, TJobFileKind::Settings, textForm);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}
void TMPEGConfig::SaveToFile(const std::string& fileName, bool textForm) const {
    // The bytes are built completely before WriteFileReplacing touches the file.
    WriteFileReplacing(fileName, SaveObjectToBytes(*this, TJobFileKind::Settings, textForm));
}

void TMPEGEncodeJob::LoadFromStream(TLargeStream& stream) {
    LoadObjectFromBytes(*this, TJobFileKind::Project, ReadRemainingStream(stream));
}
void TMPEGEncodeJob::LoadFromFile(const std::string& fileName) {
    LoadObjectFromBytes(*this, TJobFileKind::Project, ReadJobFile(fileName));
}
void TMPEGEncodeJob::SaveToStream(TLargeStream& stream, bool textForm) const {
    const auto bytes = SaveObjectToBytes(*this, TJobFileKind::Project, textForm);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}
void TMPEGEncodeJob::SaveToFile(const std::string& fileName, bool textForm) const {
    WriteFileReplacing(fileName, SaveObjectToBytes(*this, TJobFileKind::Project, textForm));
}

void TBatchEncodeList::LoadFromStream(TLargeStream& stream) {
    LoadObjectFromBytes(*this, TJobFileKind::BatchList, ReadRemainingStream(stream));
}
void TBatchEncodeList::LoadFromFile(const std::string& fileName) {
    LoadObjectFromBytes(*this, TJobFileKind::BatchList, ReadJobFile(fileName));
}
void TBatchEncodeList::SaveToStream(TLargeStream& stream, bool textForm) const {
    const auto bytes = SaveObjectToBytes(*this, TJobFileKind::BatchList, textForm);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}
void TBatchEncodeList::SaveToFile(const std::string& fileName, bool textForm) const {
    WriteFileReplacing(fileName, SaveObjectToBytes(*this, TJobFileKind::BatchList, textForm));
}

// ---------------------------------------------------------------------------
// Batch items

void TBatchEncodeItem::Assign(const TPersistent& source) {
    // Only an exact TBatchEncodeItem is accepted; any other class, derived ones included, goes to
    // AssignError.
    if (typeid(source) != typeid(*this)) AssignError(source);
    const auto& o = static_cast<const TBatchEncodeItem&>(source);
    Job.Assign(o.Job);
    Encoded = o.Encoded;
    InformationText = o.InformationText;
}

const TClassInfo& TBatchEncodeItem::ClassInfo() const {
    using C = TBatchEncodeItem;
    // Job is published as a nested object, so its settings appear under "Job." inside each item of
    // a batch stream.
    static const TClassInfo info{"TBatchEncodeItem",
                                 {props::Object("Job", &C::Job), props::Bool("Encoded", &C::Encoded),
                                  props::Text("InformationText", &C::InformationText)},
                                 {}};
    return info;
}

const TClassInfo& TBatchEncodeList::ClassInfo() const {
    // Publishes no properties of its own; its items reach the stream through the root's collection
    // property.
    static const TClassInfo info{"TBatchEncodeList", {}, {}};
    return info;
}

} // namespace korvane
