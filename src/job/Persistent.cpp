/*
 * Implements the lookups and copy rules behind the property tables. Enumeration values and
 * properties are found by case-insensitive linear search, and the first match wins. Assign on a
 * plain persistent object always raises EConvertError. Collections check the class first and then
 * copy item by item. IsLocked finds a lock through the name its lockOf pins.
 */
#include "job/Persistent.h"

#include <typeinfo>

namespace korvane {

TEnumInfo MakeEnum(std::string type, const std::string& prefix, std::vector<std::string> suffixes,
                   std::vector<std::string> display) {
    TEnumInfo info;
    info.typeName = std::move(type);
    // Names are plain concatenations, e.g. prefix "x" and suffix "None" give "xNone", in suffix
    // order, so index equals ordinal.
    for (auto& s : suffixes) info.names.push_back(prefix + s);
    info.displayNames = std::move(display);
    return info;
}

int TEnumInfo::Find(std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i)
        if (SameTextNoCase(names[i], name)) return static_cast<int>(i);
    return -1;
}

const std::string& TEnumInfo::Name(int ordinal) const {
    // The static empty string gives an out-of-range ordinal a reference that stays valid after the
    // call.
    static const std::string empty;
    return ordinal >= 0 && static_cast<size_t>(ordinal) < names.size() ? names[static_cast<size_t>(ordinal)] : empty;
}

std::string TEnumInfo::DisplayName(int ordinal) const {
    if (ordinal >= 0 && static_cast<size_t>(ordinal) < displayNames.size())
        return displayNames[static_cast<size_t>(ordinal)];
    // An empty or shorter display list falls back to the value name.
    return Name(ordinal);
}

const TPropInfo* TClassInfo::Find(std::string_view name) const {
    for (const auto& p : props)
        if (SameTextNoCase(p.name, name)) return &p;
    return nullptr;
}

const TDefinedPropInfo* TClassInfo::FindDefined(std::string_view name) const {
    for (const auto& d : defined)
        if (SameTextNoCase(d.name, name)) return &d;
    return nullptr;
}

void TPersistent::Assign(const TPersistent& source) { AssignError(source); }

void TPersistent::AssignError(const TPersistent& source) const {
    throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

void TCollection::Assign(const TPersistent& source) {
    // typeid compares dynamic classes, so collections of different item classes never copy into
    // each other.
    if (typeid(source) != typeid(*this)) AssignError(source);
    // Without this early return, CopyItems would clear items_ before reading them.
    if (&source == this) return;
    CopyItems(static_cast<const TCollection&>(source));
}

void TCollection::CopyItems(const TCollection& other) {
    items_.clear();
    // Each copy is created by this collection's NewItem and filled through the item's own Assign.
    for (const auto& item : other.items_) AddItem().Assign(*item);
}

void TCollection::Move(size_t from, size_t to) {
    if (from >= items_.size() || to >= items_.size() || from == to) return;
    auto item = std::move(items_[from]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(from));
    // Example: Move(0, 2) on [a,b,c] erases to [b,c], then inserts at 2, giving [b,c,a].
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
}

bool IsLocked(const TPersistent& object, std::string_view propertyName) {
    for (const auto& p : object.ClassInfo().props)
        if (!p.lockOf.empty() && SameTextNoCase(p.lockOf, propertyName)) return p.getOrdinal(object) != 0;
    return false;
}

namespace props {

bool LegacyBoolean(const TStreamValue& v) {
    if (v.type == TValueType::True) return true;
    if (v.type == TValueType::False) return false;
    throw EComponentStreamError("Boolean value expected");
}

} // namespace props

} // namespace korvane
