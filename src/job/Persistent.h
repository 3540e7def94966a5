#pragma once
// The property-description layer shared by settings, jobs and batch lists: each
// persistent class describes its published properties (in published order, with
// enumeration value names, declared defaults, storage conditions and locks) and
// its defined properties as plain tables. The streamer walks these tables; no
// class writes or reads files itself.
#include "job/ComponentStream.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Raised when Assign is handed an object of another class.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TEnumInfo {
    std::string typeName;
    std::vector<std::string> names; // by ordinal
    std::vector<std::string> displayNames; // may be empty

    int Find(std::string_view name) const; // case-insensitive; -1 when not a value
    const std::string& Name(int ordinal) const;
    std::string DisplayName(int ordinal) const;
};

// An enumeration whose value names are prefix + suffix, in ordinal order.
TEnumInfo MakeEnum(std::string type, const std::string& prefix, std::vector<std::string> suffixes,
                   std::vector<std::string> display = {});

enum class TPropKind { Integer, Unsigned, Boolean, Enumeration, Float, Text, Object, Collection };

class TPersistent;
class TCollection;

struct TPropInfo {
    std::string name;
    TPropKind kind = TPropKind::Integer;
    const TEnumInfo* enumInfo = nullptr;
    std::optional<int64_t> declaredDefault;              // omitted from files when equal
    std::function<bool(const TPersistent&)> stored;       // null: always stored
    std::string lockOf; // a "_ReadOnly" lock names the property it pins

    // Integer, Unsigned, Boolean, Enumeration: the ordinal value.
    std::function<int64_t(const TPersistent&)> getOrdinal;
    std::function<void(TPersistent&, int64_t)> setOrdinal;
    std::function<long double(const TPersistent&)> getFloat;
    std::function<void(TPersistent&, long double)> setFloat;
    std::function<std::string(const TPersistent&)> getText;
    std::function<void(TPersistent&, const std::string&)> setText;
    // Object and Collection: the owned sub-object.
    std::function<TPersistent&(TPersistent&)> object;
    std::function<const TPersistent&(const TPersistent&)> constObject;
};

// A property outside the published list: binary blocks the owner produces and
// reads, and compatibility values that are only read.
struct TDefinedPropInfo {
    std::string name;
    // Returns false when the owner has nothing to store. Null: never written.
    std::function<bool(const TPersistent&, std::vector<uint8_t>&)> writeData;
    std::function<void(TPersistent&, const std::vector<uint8_t>&)> readData;
    // Compatibility properties with a plain value (boolean or integer).
    std::function<void(TPersistent&, const TStreamValue&)> readValue;
};

struct TClassInfo {
    std::string className;
    std::vector<TPropInfo> props;
    std::vector<TDefinedPropInfo> defined;

    const TPropInfo* Find(std::string_view name) const;
    const TDefinedPropInfo* FindDefined(std::string_view name) const;
};

class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const TClassInfo& ClassInfo() const = 0;
    const std::string& ClassName() const { return ClassInfo().className; }
    // Copies from an object of the same class; any other raises EConvertError.
    virtual void Assign(const TPersistent& source);

protected:
    [[noreturn]] void AssignError(const TPersistent& source) const;
};

// Owns its items; items are persistent objects created by the collection.
class TCollection : public TPersistent {
public:
    size_t Count() const { return items_.size(); }
    TPersistent& Item(size_t index) { return *items_.at(index); }
    const TPersistent& Item(size_t index) const { return *items_.at(index); }
    TPersistent& AddItem() {
        items_.push_back(NewItem());
        return *items_.back();
    }
    void Clear() { items_.clear(); }
    void Delete(size_t index) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index)); }
    void Move(size_t from, size_t to);
    void Assign(const TPersistent& source) override;

protected:
    virtual std::unique_ptr<TPersistent> NewItem() const = 0;
    void CopyItems(const TCollection& other);
    std::vector<std::unique_ptr<TPersistent>> items_;
};

// A collection of one item class with typed access.
template <class ItemT> class TOwnedCollection : public TCollection {
public:
    TOwnedCollection() = default;
    // Copies item by item: the class check of Assign cannot run while the object is built.
    TOwnedCollection(const TOwnedCollection& other) : TCollection() { CopyItems(other); }
    TOwnedCollection& operator=(const TOwnedCollection& other) {
        if (this != &other) Assign(other);
        return *this;
    }
    ItemT& Add() { return static_cast<ItemT&>(AddItem()); }
    ItemT& operator[](size_t i) { return static_cast<ItemT&>(TCollection::Item(i)); }
    const ItemT& operator[](size_t i) const { return static_cast<const ItemT&>(TCollection::Item(i)); }

protected:
    std::unique_ptr<TPersistent> NewItem() const override { return std::make_unique<ItemT>(); }
};

// Whether the lock of the named property ("<name>_ReadOnly") is set.
bool IsLocked(const TPersistent& object, std::string_view propertyName);

// Builders for the property tables.
namespace props {

template <class C> C& Self(TPersistent& p) { return static_cast<C&>(p); }
template <class C> const C& Self(const TPersistent& p) { return static_cast<const C&>(p); }

// A compatibility property that is only read: True or False, anything else is an error.
bool LegacyBoolean(const TStreamValue& v);

template <class C> TPropInfo Int(std::string name, int32_t C::*m, std::optional<int64_t> def = std::nullopt) {
    TPropInfo p;
    p.name = std::move(name);
    p.kind = TPropKind::Integer;
    p.declaredDefault = def;
    p.getOrdinal = [m](const TPersistent& o) -> int64_t { return Self<C>(o).*m; };
    p.setOrdinal = [m](TPersistent& o, int64_t v) { Self<C>(o).*m = static_cast<int32_t>(v); };
    return p;
}

template <class C> TPropInfo UInt(std::string name, uint32_t C::*m) {
    TPropInfo p;
    p.name = std::move(name);
    p.kind = TPropKind::Unsigned;
    p.getOrdinal = [m](const TPersistent& o) -> int64_t { return Self<C>(o).*m; };
    p.setOrdinal = [m](TPersistent& o, int64_t v) { Self<C>(o).*m = static_cast<uint32_t>(v); };
    return p;
}

template <class C> TPropInfo Bool(std::string name, bool C::*m, std::optional<bool> def = std::nullopt) {
    TPropInfo p;
    p.name = std::move(name);
    p.kind = TPropKind::Boolean;
    if (def) p.declaredDefault = *def ? 1 : 0;
    p.getOrdinal = [m](const TPersistent& o) -> int64_t { return Self<C>(o).*m ? 1 : 0; };
    p.setOrdinal = [m](TPersistent& o, int64_t v) { Self<C>(o).*m = v != 0; };
    return p;
}

// A boolean lock "<name>_ReadOnly" of the property <name>.
template <class C> TPropInfo Lock(const std::string& lockedName, bool C::*m) {
    TPropInfo p = Bool<C>(lockedName + "_ReadOnly", m);
    p.lockOf = lockedName;
    return p;
}

template <class C, class E> TPropInfo Enum(std::string name, E C::*m, const TEnumInfo& info) {
    TPropInfo p;
    p.name = std::move(name);
    p.kind = TPropKind::Enumeration;
    p.enumInfo = &info;
    p.getOrdinal = [m](const TPersistent& o) -> int64_t { return static_cast<int64_t>(Self<C>(o).*m); };
    p.setOrdinal = [m](TPersistent& o, int64_t v) { Self<C>(o).*m = static_cast<E>(v); };
    return p;
}

template <class C> TPropInfo Double(std::string name, double C::*m) {
    TPropInfo p;
    p.name = std::move(name);
    p.kind = TPropKind::Float;
    p.getFloat = [m](const TPersistent& o) -> long double { return Self<C>(o).*m; };
    p.setFloat = [m](TPersistent& o, long double v) { Self<C>(o).*m = static_cast<double>(v); };
    return p;
}

template <class C> TPropInfo Extended(std::string name, long double C::*m) {
    TPropInfo p;
    p.name = std::move(name);
    p.kind = TPropKind::Float;
    p.getFloat = [m](const TPersistent& o) -> long double { return Self<C>(o).*m; };
    p.setFloat = [m](TPersistent& o, long double v) { Self<C>(o).*m = v; };
    return p;
}

template <class C> TPropInfo Text(std::string name, std::string C::*m) {
    TPropInfo p;
    p.name = std::move(name);
    p.kind = TPropKind::Text;
    p.getText = [m](const TPersistent& o) { return Self<C>(o).*m; };
    p.setText = [m](TPersistent& o, const std::string& v) { Self<C>(o).*m = v; };
    return p;
}

template <class C, class S> TPropInfo Object(std::string name, S C::*m, bool collection = false) {
    TPropInfo p;
    p.name = std::move(name);
    p.kind = collection ? TPropKind::Collection : TPropKind::Object;
    p.object = [m](TPersistent& o) -> TPersistent& { return Self<C>(o).*m; };
    p.constObject = [m](const TPersistent& o) -> const TPersistent& { return Self<C>(o).*m; };
    return p;
}

template <class C, class S> TPropInfo Collection(std::string name, S C::*m) { return Object<C, S>(std::move(name), m, true); }

} // namespace props

} // namespace korvane
