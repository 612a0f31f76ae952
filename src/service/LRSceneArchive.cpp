/*
 * Reads and writes a keyed-archive property list that holds a list of LRScene records. The kFields
 * table pairs each archive key with a member accessor and a storage kind, so decoding and encoding
 * walk the same keys. DecodeSceneArchive parses the bytes with libplist, and Decoder then checks
 * the archiver tag, the object table and the "root" reference. Decoder resolves every UID against
 * $objects and checks the class and key set of the array, its scenes and any name objects before
 * reading values. Any failure throws a DecodeError, which turns into nullopt plus its text;
 * EncodeSceneArchive builds a fixed object layout and writes it as a binary plist.
 */
#include "service/LRSceneArchive.h"

#include <plist/plist.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using PlistPtr = std::unique_ptr<void, decltype(&plist_free)>;

// Keys of an LRScene record and how each is stored.
enum class Kind {
    Float,
    Int32,
    Bool
};
// at returns the address of one member inside a given scene as void*, so a single table can hold
// float, int32 and bool members; kind tells how the decoded number is converted and how many bytes
// are copied there.
struct Field {
    const char* key;
    Kind kind;
    void* (*at)(LRScene&);
};

// The lambda captures nothing, so it converts to the plain function pointer that Field::at
// expects.
#define LR_FIELD(key, kind, member)                                                                          \
    {                                                                                                        \
        key, kind, [](LRScene& s) -> void* { return &s.member; }                                             \
    }
// Decoder::scene and EncodeSceneArchive both iterate this table, so adding a row adds the key to
// both directions and to the keys that checkKeys accepts.
const Field kFields[] = {
    LR_FIELD("eye.x", Kind::Float, eye.x),
    LR_FIELD("eye.y", Kind::Float, eye.y),
    LR_FIELD("eye.z", Kind::Float, eye.z),
    LR_FIELD("direction.x", Kind::Float, direction.x),
    LR_FIELD("direction.y", Kind::Float, direction.y),
    LR_FIELD("direction.z", Kind::Float, direction.z),
    LR_FIELD("up.x", Kind::Float, up.x),
    LR_FIELD("up.y", Kind::Float, up.y),
    LR_FIELD("up.z", Kind::Float, up.z),
    LR_FIELD("fovY", Kind::Float, fovY),
    LR_FIELD("useTime", Kind::Bool, useTime),
    LR_FIELD("year", Kind::Int32, year),
    LR_FIELD("month", Kind::Int32, month),
    LR_FIELD("day", Kind::Int32, day),
    LR_FIELD("hour", Kind::Int32, hour),
    LR_FIELD("min", Kind::Int32, min),
    LR_FIELD("sec", Kind::Int32, sec),
    LR_FIELD("latitude", Kind::Float, latitude),
    LR_FIELD("longitude", Kind::Float, longitude),
    LR_FIELD("sunAzimuth", Kind::Float, sunAzimuth),
};
#undef LR_FIELD

// The keys an LRScene object may hold besides "$class".
const std::vector<const char*> kSceneKeys = [] {
    // Yields "name" plus the 20 keys of kFields; "$class" is counted separately by checkKeys.
    std::vector<const char*> keys{"name"};
    for (const Field& f : kFields)
        keys.push_back(f.key);
    return keys;
}();

// A string node's bytes, read by pointer and length: libplist aborts the process on copying out a
// string that holds a NUL byte.
std::string StringBytes(plist_t node) {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // A non-string node gives a null pointer and so an empty string; passing the length keeps
    // embedded NUL bytes.
    return text ? std::string(text, size_t(length)) : std::string();
}

// Thrown from anywhere inside Decoder and caught only in DecodeSceneArchive.
struct DecodeError {
    QString text;
};

class Decoder {
public:
    explicit Decoder(plist_t root) : root_(root) {}

    // objects_ and objectCount_ must be set before the first call to object(), which bounds every
    // UID against them.
    std::vector<LRScene> decode() {
        if (plist_get_node_type(root_) != PLIST_DICT)
            throw DecodeError{"not a dictionary"};
        plist_t archiver = plist_dict_get_item(root_, "$archiver");
        if (!archiver || plist_get_node_type(archiver) != PLIST_STRING ||
            plist_string_val_compare(archiver, "NSKeyedArchiver") != 0)
            throw DecodeError{"not a keyed archive"};
        objects_ = plist_dict_get_item(root_, "$objects");
        if (!objects_ || plist_get_node_type(objects_) != PLIST_ARRAY)
            throw DecodeError{"no object table"};
        objectCount_ = plist_array_get_size(objects_);
        plist_t top = plist_dict_get_item(root_, "$top");
        if (!top || plist_get_node_type(top) != PLIST_DICT)
            throw DecodeError{"no top object"};
        // A missing "root" key passes null to object(), which throws "reference is not a UID".
        plist_t array = object(plist_dict_get_item(top, "root"));
        if (!array || plist_get_node_type(array) != PLIST_DICT)
            throw DecodeError{"root is not an array"};
        const std::string arrayClass = className(array);
        if (arrayClass != "NSArray" && arrayClass != "NSMutableArray")
            throw DecodeError{QStringLiteral("root is of class %1").arg(QString::fromStdString(arrayClass))};
        checkKeys(array, std::array{"NS.objects"});
        plist_t items = plist_dict_get_item(array, "NS.objects");
        if (!items || plist_get_node_type(items) != PLIST_ARRAY)
            throw DecodeError{"array without objects"};
        std::vector<LRScene> scenes;
        // An empty NS.objects array yields an empty vector, which counts as success.
        const uint32_t count = plist_array_get_size(items);
        scenes.reserve(count);
        // A nil (UID 0) item resolves to null, which scene() rejects.
        for (uint32_t i = 0; i < count; ++i)
            scenes.push_back(scene(object(plist_array_get_item(items, i))));
        return scenes;
    }

private:
    // The object that a UID node refers to; UID 0 is nil.
    // XML archives write a reference as a dictionary {"CF$UID": n}.
    plist_t object(plist_t uidNode) const {
        // UIDs must be below the table size: with 5 objects, UIDs 0 to 4 are accepted and 5
        // throws. Because of that check, the cast to uint32_t below cannot lose bits.
        uint64_t uid = 0;
        if (uidNode && plist_get_node_type(uidNode) == PLIST_UID) {
            plist_get_uid_val(uidNode, &uid);
        } else if (uidNode && plist_get_node_type(uidNode) == PLIST_DICT &&
                   plist_dict_get_size(uidNode) == 1 && plist_dict_get_item(uidNode, "CF$UID") &&
                   plist_get_node_type(plist_dict_get_item(uidNode, "CF$UID")) == PLIST_UINT) {
            plist_get_uint_val(plist_dict_get_item(uidNode, "CF$UID"), &uid);
        } else {
            throw DecodeError{"reference is not a UID"};
        }
        if (uid >= objectCount_)
            throw DecodeError{QStringLiteral("UID %1 outside the object table").arg(uid)};
        if (uid == 0)
            return nullptr;
        return plist_array_get_item(objects_, uint32_t(uid));
    }

    // Follows $class to its class dictionary; a nil class reference (UID 0) throws just as a
    // missing one does.
    std::string className(plist_t dict) const {
        plist_t classRef = plist_dict_get_item(dict, "$class");
        if (!classRef)
            throw DecodeError{"object without class"};
        plist_t classDict = object(classRef);
        if (!classDict || plist_get_node_type(classDict) != PLIST_DICT)
            throw DecodeError{"object without class"};
        plist_t name = plist_dict_get_item(classDict, "$classname");
        if (!name || plist_get_node_type(name) != PLIST_STRING)
            throw DecodeError{"class without name"};
        return StringBytes(name);
    }

    // Every key of `dict` must be "$class" or one of `allowed`. Keys are looked up by name and
    // counted, never read out: libplist aborts the process on reading a key that holds a NUL byte.
    template <class Keys>
    void checkKeys(plist_t dict, const Keys& allowed) const {
        // Example: a dict holding $class, name, eye.x and a stray "foo" gives known = 3 against a
        // size of 4, so it throws. Dict keys are unique, so the counts match only when every key
        // is known; allowed keys that are absent are fine.
        uint32_t known = plist_dict_get_item(dict, "$class") ? 1 : 0;
        for (const char* key : allowed)
            known += plist_dict_get_item(dict, key) ? 1 : 0;
        if (plist_dict_get_size(dict) != known)
            throw DecodeError{"unexpected key"};
    }

    // Reals, integers and booleans all widen to double, so a field accepts any of the three
    // encodings.
    static double number(plist_t node, const char* key) {
        double value = 0;
        switch (plist_get_node_type(node)) {
            case PLIST_REAL:
                plist_get_real_val(node, &value);
                break;
            case PLIST_UINT: {
                uint64_t raw = 0;
                plist_get_uint_val(node, &raw);
                // The unsigned bits are reread as signed, so 0xFFFFFFFFFFFFFFFF decodes as -1.0;
                // this matches how EncodeSceneArchive writes negative int32 values.
                value = double(int64_t(raw));  // archives store signed integers
                break;
            }
            case PLIST_BOOLEAN: {
                uint8_t b = 0;
                plist_get_bool_val(node, &b);
                value = b ? 1 : 0;
                break;
            }
            default:
                throw DecodeError{QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key))};
        }
        // Rejects NaN and infinity from real nodes before any narrowing.
        if (!std::isfinite(value))
            throw DecodeError{QStringLiteral("\"%1\" is not finite").arg(QLatin1String(key))};
        return value;
    }

    // Accepts either a bare string node or an NSString/NSMutableString object whose only data key
    // is NS.string.
    QString string(plist_t node) const {
        if (plist_get_node_type(node) == PLIST_DICT) {  // NSString / NSMutableString object
            const std::string cls = className(node);
            if (cls != "NSString" && cls != "NSMutableString")
                throw DecodeError{"name is not a string"};
            checkKeys(node, std::array{"NS.string"});
            node = plist_dict_get_item(node, "NS.string");
        }
        if (!node || plist_get_node_type(node) != PLIST_STRING)
            throw DecodeError{"name is not a string"};
        const std::string bytes = StringBytes(node);
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }

    LRScene scene(plist_t dict) const {
        if (!dict || plist_get_node_type(dict) != PLIST_DICT)
            throw DecodeError{"array item is not an object"};
        if (className(dict) != "LRScene")
            throw DecodeError{"array item is not an LRScene"};
        checkKeys(dict, kSceneKeys);
        LRScene s;
        // When the name key is absent or refers to UID 0, the scene keeps its default name.
        if (plist_t name = plist_dict_get_item(dict, "name")) {
            if (plist_t value = object(name))
                s.name = string(value);
        }
        for (const Field& f : kFields) {
            plist_t node = plist_dict_get_item(dict, f.key);
            if (!node)
                continue;  // a missing key reads as 0
            const double v = number(node, f.key);
            void* field = f.at(s);
            switch (f.kind) {
                case Kind::Float: {
                    // Narrowing can overflow: 1e39 becomes infinity here and is refused.
                    const float value = float(v);
                    if (!std::isfinite(value))
                        throw DecodeError{
                            QStringLiteral("\"%1\" overflows a float").arg(QLatin1String(f.key))};
                    std::memcpy(field, &value, sizeof value);
                    break;
                }
                case Kind::Int32: {
                    // The range is checked before the cast because converting an out-of-range
                    // double is undefined. Inside the range, fractions truncate toward zero, so
                    // 12.9 gives 12.
                    if (v < INT32_MIN || v > INT32_MAX)
                        throw DecodeError{
                            QStringLiteral("\"%1\" overflows an int32").arg(QLatin1String(f.key))};
                    const int32_t value = int32_t(v);
                    std::memcpy(field, &value, sizeof value);
                    break;
                }
                case Kind::Bool: {
                    // Any nonzero number reads as true, including 0.5.
                    const bool value = v != 0;
                    std::memcpy(field, &value, sizeof value);
                    break;
                }
            }
        }
        return s;
    }

    // Not owned: the tree lives in DecodeSceneArchive's PlistPtr for as long as the Decoder does.
    plist_t root_;
    plist_t objects_ = nullptr;
    uint32_t objectCount_ = 0;
};

// Builds a class entry whose $classes chain ends in NSObject; the caller takes ownership of the
// returned node.
plist_t ClassDict(const char* name) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "$classname", plist_new_string(name));
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string(name));
    plist_array_append_item(classes, plist_new_string("NSObject"));
    plist_dict_set_item(dict, "$classes", classes);
    return dict;
}

}  // namespace

// On failure, *error is written, so a non-null pointer is required.
std::optional<std::vector<LRScene>> DecodeSceneArchive(const QByteArray& data, QString* error) {
    // The upper bound keeps the size within the uint32_t passed to plist_from_memory.
    if (data.isEmpty() || data.size() > INT32_MAX) {
        *error = QStringLiteral("empty or oversized archive");
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &raw);
    // A parse failure leaves raw null.
    if (!raw) {
        *error = QStringLiteral("not a property list");
        return std::nullopt;
    }
    // Owned from here on, so the tree is freed on every return path, including the one through a
    // thrown DecodeError.
    PlistPtr root(raw, &plist_free);
    try {
        return Decoder(root.get()).decode();
    } catch (const DecodeError& e) {
        *error = e.text;
        return std::nullopt;
    }
}

QByteArray EncodeSceneArchive(const std::vector<LRScene>& scenes) {
    PlistPtr root(plist_new_dict(), &plist_free);
    plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root.get(), "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    // UID 1 is the array dictionary appended second below.
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root.get(), "$top", top);

    // Object table: $null, the array, the two classes, then each scene followed by its name.
    plist_t objects = plist_new_array();
    // Fixed slots: 0 is $null, 1 the array, 2 the LRScene class and 3 the NSArray class.
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t array = plist_new_dict();
    plist_t items = plist_new_array();
    plist_dict_set_item(array, "NS.objects", items);
    // UID 3 is the NSArray class entry.
    plist_dict_set_item(array, "$class", plist_new_uid(3));
    plist_array_append_item(objects, array);
    plist_array_append_item(objects, ClassDict("LRScene"));
    plist_array_append_item(objects, ClassDict("NSArray"));

    for (const LRScene& s : scenes) {
        // The scene's UID is the table size before it is appended. For the first scene, 4 entries
        // already exist, so the scene is 4 and its name 5, and the next scene starts at 6; an
        // unnamed scene takes only one slot.
        const uint64_t index = plist_array_get_size(objects);
        plist_array_append_item(items, plist_new_uid(index));
        plist_t dict = plist_new_dict();
        plist_array_append_item(objects, dict);
        if (s.name) {
            plist_dict_set_item(dict, "name", plist_new_uid(index + 1));
            plist_array_append_item(objects, plist_new_string(s.name->toUtf8().constData()));
        } else {
            // UID 0 is nil, which the decoder reads back as no name.
            plist_dict_set_item(dict, "name", plist_new_uid(0));
        }
        for (const Field& f : kFields) {
            // at() only forms an address, and here it is only read through, so the const_cast
            // writes nothing.
            const void* field = f.at(const_cast<LRScene&>(s));
            switch (f.kind) {
                case Kind::Float: {
                    float v;
                    std::memcpy(&v, field, sizeof v);
                    plist_dict_set_item(dict, f.key, plist_new_real(v));
                    break;
                }
                case Kind::Int32: {
                    int32_t v;
                    std::memcpy(&v, field, sizeof v);
                    // A negative value is stored as its two's-complement uint64, for example -5 as
                    // 0xFFFFFFFFFFFFFFFB; number() casts it back to -5.
                    plist_dict_set_item(dict, f.key, plist_new_uint(uint64_t(int64_t(v))));
                    break;
                }
                case Kind::Bool: {
                    bool v;
                    std::memcpy(&v, field, sizeof v);
                    plist_dict_set_item(dict, f.key, plist_new_bool(v));
                    break;
                }
            }
        }
        // UID 2 is the LRScene class entry.
        plist_dict_set_item(dict, "$class", plist_new_uid(2));
    }
    plist_dict_set_item(root.get(), "$objects", objects);

    char* bytes = nullptr;
    uint32_t length = 0;
    // plist_to_bin allocates the buffer; QByteArray copies it before it is released with
    // plist_to_bin_free.
    plist_to_bin(root.get(), &bytes, &length);
    QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return result;
}
