/*
 * Maps dotted property paths onto the published-property tree of a TPersistent root, in both
 * directions. Resolve splits a path, drops a leading root name and walks it part by part: nested
 * objects and collections are descended into, and collection items are picked by number. It stops
 * at the single plain property the last part must name. GetPropertyText and SetPropertyText share
 * that walk: the getter turns the value into text with ValueText, and the setter parses text
 * according to the property's kind and checks its range before storing it. ListProperties walks
 * the whole tree instead and collects each plain property with the name it would be addressed by.
 */
#include "job/PropertyPath.h"

#include "base/Format.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <strings.h>

namespace korvane {

namespace {

// Splits at every dot and always yields at least one part, so empty parts survive: "a..b" gives
// "a", "", "b", and "" gives a single empty part. On the last pass dot is npos, so the substr
// length npos - start runs to the end of the string.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = path.find('.', start);
        parts.push_back(path.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// At most nine digits, so the number always fits in strtoul's result and no sign, space or empty
// text passes as an item number.
bool IsIndex(const std::string& s) { return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos; }

// The result of a walk: the object that owns the property, together with that property's
// description.
struct TTarget {
    TPersistent* object = nullptr;
    const TPropInfo* prop = nullptr;
};

// Walks path below root; the last part names a plain property.
TTarget Resolve(TPersistent& root, const std::string& rootName, const std::string& path) {
    std::vector<std::string> parts = Split(path);
    // The root's own name is optional and matched without regard to case, so
    // "Job.MPEG.Video.CBR_BitRate" and "MPEG.Video.CBR_BitRate" resolve alike when rootName is
    // "Job". A path that is only the root name leaves no parts and is rejected.
    if (!parts.empty() && strcasecmp(parts[0].c_str(), rootName.c_str()) == 0) parts.erase(parts.begin());
    if (parts.empty()) throw EPropertyError(Format("Unknown property %s.", path));
    TPersistent* object = &root;
    // Each part either steps down one level or ends the walk. A collection takes the next part as
    // an item number, an object or collection property continues with its value, and a plain
    // property must be the last part.
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (auto* collection = dynamic_cast<TCollection*>(object)) {
            if (!IsIndex(part)) throw EPropertyError(Format("Unknown property %s (an item number was expected).", path));
            const size_t index = std::strtoul(part.c_str(), nullptr, 10);
            if (index >= collection->Count())
                throw EPropertyError(Format("Unknown property %s (there is no item %s).", path, part));
            object = &collection->Item(index);
            continue;
        }
        const TPropInfo* prop = object->ClassInfo().Find(part);
        if (!prop) throw EPropertyError(Format("Unknown property %s.", path));
        // Object and collection properties are never returned as targets: the walk continues into
        // their value, so the next part is looked up there.
        if (prop->kind == TPropKind::Object || prop->kind == TPropKind::Collection) {
            object = &prop->object(*object);
            continue;
        }
        // A plain property in the middle of the path, as in "Video.CBR_BitRate.X", has nothing
        // below it to walk into.
        if (i + 1 != parts.size()) throw EPropertyError(Format("Unknown property %s.", path));
        return {object, prop};
    }
    // Reached only when the last part named an object, a collection or a collection item, none of
    // which has one text value.
    throw EPropertyError(Format("%s is not a single value.", path));
}

std::string ValueText(const TPersistent& object, const TPropInfo& prop) {
    switch (prop.kind) {
    case TPropKind::Integer:
    case TPropKind::Unsigned: return std::to_string(prop.getOrdinal(object));
    case TPropKind::Boolean: return prop.getOrdinal(object) ? "True" : "False";
    case TPropKind::Enumeration: return prop.enumInfo->Name(static_cast<int>(prop.getOrdinal(object)));
    case TPropKind::Float: return Format("%.10g", static_cast<double>(prop.getFloat(object)));
    case TPropKind::Text: return prop.getText(object);
    default: return std::string();
    }
}

// Names are built the same way Resolve reads them, so every name listed here can be passed back to
// GetPropertyText with the same rootName. Items are numbered from 0 in collection order, and
// properties follow the order of ClassInfo().props.
void ListInto(const TPersistent& object, const std::string& prefix,
              std::vector<std::pair<std::string, std::string>>& out) {
    if (const auto* collection = dynamic_cast<const TCollection*>(&object)) {
        for (size_t i = 0; i < collection->Count(); ++i)
            ListInto(collection->Item(i), prefix + "." + std::to_string(i), out);
        return;
    }
    for (const TPropInfo& prop : object.ClassInfo().props) {
        if (prop.kind == TPropKind::Object || prop.kind == TPropKind::Collection)
            ListInto(prop.constObject(object), prefix + "." + prop.name, out);
        else
            out.emplace_back(prefix + "." + prop.name, ValueText(object, prop));
    }
}

} // namespace

std::string GetPropertyText(const TPersistent& root, const std::string& rootName, const std::string& path) {
    // Resolve takes a non-const root because SetPropertyText needs one; this path only reads
    // through the target it returns.
    const TTarget t = Resolve(const_cast<TPersistent&>(root), rootName, path);
    return ValueText(*t.object, *t.prop);
}

void SetPropertyText(TPersistent& root, const std::string& rootName, const std::string& path,
                     const std::string& value) {
    const TTarget t = Resolve(root, rootName, path);
    const TPropInfo& prop = *t.prop;
    // The lock check runs only for properties whose lockOf is empty. The object and the property
    // name are passed to IsLocked.
    if (prop.lockOf.empty() && IsLocked(*t.object, prop.name))
        throw EPropertyError(Format("%s is locked by the settings (%s_ReadOnly).", path, prop.name));
    const auto bad = [&](const char* what) {
        return EPropertyError(Format("Bad value '%s' for %s (%s expected).", value, path, what));
    };
    switch (prop.kind) {
    case TPropKind::Integer:
    case TPropKind::Unsigned: {
        // strtoll reports overflow only through errno, so errno is cleared first. An earlier
        // ERANGE would otherwise reject a valid number.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(value.c_str(), &end, 10);
        const bool isUnsigned = prop.kind == TPropKind::Unsigned;
        const long long low = isUnsigned ? 0 : std::numeric_limits<int32_t>::min();
        const long long high = isUnsigned ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<int32_t>::max();
        // Leading spaces are accepted by strtoll, but anything left after the digits is not. For
        // Unsigned the range is 0 to 4294967295, so "-1" and "4294967296" both fail; Integer uses
        // the int32_t range.
        if (value.empty() || *end != '\0' || errno == ERANGE || v < low || v > high) throw bad("a whole number");
        prop.setOrdinal(*t.object, v);
        return;
    }
    case TPropKind::Boolean:
        // Accepts True or False in any case, as well as "1" and "0"; any other text fails.
        if (strcasecmp(value.c_str(), "True") == 0 || value == "1")
            prop.setOrdinal(*t.object, 1);
        else if (strcasecmp(value.c_str(), "False") == 0 || value == "0")
            prop.setOrdinal(*t.object, 0);
        else
            throw bad("True or False");
        return;
    case TPropKind::Enumeration: {
        const TEnumInfo& info = *prop.enumInfo;
        // An exact match through Find is tried first. After that, value may match the part of a
        // name that follows an underscore, in any case: for "cbr" against a six-character name
        // ending "_CBR", name[6-3-1] is '_' and the last three characters compare equal. The first
        // name in list order wins.
        int found = info.Find(value);
        if (found < 0)
            for (size_t i = 0; i < info.names.size() && found < 0; ++i) {
                // The value's own name without its type prefix ("CBR" for "..._CBR").
                const std::string& name = info.names[i];
                if (!value.empty() && name.size() > value.size() && name[name.size() - value.size() - 1] == '_' &&
                    strcasecmp(name.c_str() + name.size() - value.size(), value.c_str()) == 0)
                    found = static_cast<int>(i);
            }
        if (found < 0) {
            std::string names;
            for (const std::string& name : info.names)
                names += (names.empty() ? "" : ", ") + name;
            // The error message lists every name of the enumeration, separated by ", ".
            throw bad(names.c_str());
        }
        prop.setOrdinal(*t.object, found);
        return;
    }
    case TPropKind::Float: {
        char* end = nullptr;
        const long double v = std::strtold(value.c_str(), &end);
        // A value too large for long double becomes infinity in strtold, so isfinite rejects it
        // along with "inf" and "nan". Trailing characters are refused here, as they are for
        // integers.
        if (value.empty() || *end != '\0' || !std::isfinite(v)) throw bad("a number");
        prop.setFloat(*t.object, v);
        return;
    }
    case TPropKind::Text: prop.setText(*t.object, value); return;
    // Object and collection kinds cannot appear here, because Resolve never returns them; this
    // covers any other kind.
    default: throw EPropertyError(Format("%s is not a single value.", path));
    }
}

std::vector<std::pair<std::string, std::string>> ListProperties(const TPersistent& root, const std::string& rootName) {
    std::vector<std::pair<std::string, std::string>> out;
    ListInto(root, rootName, out);
    return out;
}

} // namespace korvane
