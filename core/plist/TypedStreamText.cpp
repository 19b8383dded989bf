#include "core/plist/TypedStreamText.h"

#include <QtEndian>

#include <cstring>
#include <vector>

// The layout read here (little-endian typedstream, as Messages stores it):
//
//   header   04, number 11, "streamtyped", number (system version, 1000)
//   body     groups until the end of the bytes
//   group    shared string (the type codes), then one value per type code
//
//   number   one byte 00-7F or 92-FF (a signed byte), or 81 + 2 bytes, or 82 + 4 bytes,
//            low byte first
//   shared   84 number bytes: a new string, entered in the string table
//   string   85: nil
//            otherwise a number: entry (number + 110) of the string table, so 92 is 0
//   object   84 class values... 86: a new object (entered in the object table before its
//            class), its class chain, then groups up to 86
//            85: nil; otherwise a number referring to the object table as above
//   class    84 shared(name) number(version) class: a new class (entered in the object
//            table), followed by its superclass; 85 ends the chain; a reference ends it
//            with a class read before
//
//   type codes  c C s S i I l L q Q B: number; f d: 83 + 4 or 8 raw bytes, or a number;
//               @: object; #: class; :: shared string; +: number (length) and bytes;
//               *: 84 shared string (entered in the object table), 85 nil, or a
//               reference to such an entry; [N t]: N values of t (raw bytes for c and C);
//               {name=t...}: the values of its members.
namespace {

const uchar kInt16 = 0x81;
const uchar kInt32 = 0x82;
const uchar kFloat = 0x83;
const uchar kNew = 0x84;
const uchar kNil = 0x85;
const uchar kEnd = 0x86;
const qint64 kReferenceBias = 110;  // the reference numbered 0 is the byte 92, -110 as a signed byte
const int kMaxDepth = 32;           // objects, arrays and structs nested in one another
// The work allowed, in steps (a value read or a type code walked), per byte of the archive
// and at least. A type code is walked again for every element of an array, and a value
// may take no bytes (an empty array or struct), so without a bound the work could grow
// with the square of the archive's size. Real archives take about one step a byte.
const qint64 kStepsPerByte = 16;
const qint64 kMinSteps = 4096;

class Reader {
public:
    explicit Reader(const QByteArray& archive)
        : at(reinterpret_cast<const uchar*>(archive.constData())), end(at + archive.size()),
          stepsLeft(qMax(kMinSteps, kStepsPerByte * archive.size()))
    {
        strings.reserve(16);
        objects.reserve(16);
    }

    TypedStreamText read()
    {
        TypedStreamText result;
        if (header()) {
            while (at < end && group(0, false)) {
            }
        }
        if (found) {
            result.text = QString::fromUtf8(reinterpret_cast<const char*>(text.at), text.size);
            result.cutShort = cutShort;
        } else
            result.fault = fault ? fault : "the archive holds no string";
        return result;
    }

private:
    struct Span {
        const uchar* at;
        int size;
    };
    enum Entry : uchar { Object, Class, StringClass, CString };

    const uchar* at;
    const uchar* const end;
    std::vector<Span> strings;   // the shared strings, in order of appearance
    std::vector<Entry> objects;  // objects, classes and C strings, in order of appearance
    qint64 stepsLeft;
    Span text{nullptr, 0};
    bool found = false;  // the text is read: every step returns false from here on
    bool cutShort = false;
    const char* fault = nullptr;

    // The one exit for bytes that do not follow the layout.
    bool corrupt(const char* why)
    {
        if (!fault)
            fault = why;
        return false;
    }

    bool within(int depth) { return depth <= kMaxDepth || corrupt("objects nest too deeply"); }

    // One step of work: false once the archive has used up what its size allows.
    bool step() { return --stepsLeft >= 0 || corrupt("the archive asks for more work than its size allows"); }

    // Moves past the `close` that ends an array or struct type.
    bool closeType(const uchar*& code, const uchar* codeEnd, uchar close)
    {
        if (code >= codeEnd || *code != close)
            return corrupt("a type code breaks off");
        ++code;
        return true;
    }

    bool byte(uchar& b)
    {
        if (at >= end)
            return corrupt("the archive breaks off");
        b = *at++;
        return true;
    }

    bool take(qint64 size, const uchar*& bytes)
    {
        if (size < 0 || size > end - at)
            return corrupt("a length runs past the end of the archive");
        bytes = at;
        at += size;
        return true;
    }

    bool numberFrom(uchar first, qint64& value)
    {
        const uchar* bytes = nullptr;
        if (first == kInt16) {
            if (!take(2, bytes))
                return false;
            value = qFromLittleEndian<qint16>(bytes);
        } else if (first == kInt32) {
            if (!take(4, bytes))
                return false;
            value = qFromLittleEndian<qint32>(bytes);
        } else if (first >= 0x80 && first < 0x92) {
            return corrupt("a marker stands where a number belongs");
        } else {
            value = static_cast<signed char>(first);
        }
        return true;
    }

    bool number(qint64& value)
    {
        uchar first = 0;
        return byte(first) && numberFrom(first, value);
    }

    bool referenceFrom(uchar first, size_t tableSize, size_t& index)
    {
        qint64 value = 0;
        if (!numberFrom(first, value))
            return false;
        value += kReferenceBias;
        if (value < 0 || static_cast<quint64>(value) >= tableSize)
            return corrupt("a reference names no earlier entry");
        index = static_cast<size_t>(value);
        return true;
    }

    // The tag that opens an object, a class or a C string: new, nil, or a reference to
    // the object table whose entry goes to `index`.
    enum Tag { New, Nil, Reference };
    bool entryTag(Tag& kind, size_t& index)
    {
        uchar tag = 0;
        if (!byte(tag))
            return false;
        kind = tag == kNew ? New : tag == kNil ? Nil : Reference;
        return kind != Reference || referenceFrom(tag, objects.size(), index);
    }

    // A shared string; `nil` when the archive stores none.
    bool sharedString(Span& s, bool& nil)
    {
        uchar first = 0;
        if (!byte(first))
            return false;
        nil = first == kNil;
        if (nil)
            return true;
        if (first != kNew) {
            size_t index = 0;
            if (!referenceFrom(first, strings.size(), index))
                return false;
            s = strings[index];
            return true;
        }
        qint64 size = 0;
        if (!number(size) || !take(size, s.at))
            return false;
        s.size = static_cast<int>(size);
        strings.push_back(s);
        return true;
    }

    // A class chain, read without recursion; `isString` when NSString is in it.
    bool classChain(bool& isString)
    {
        const size_t first = objects.size();
        isString = false;
        for (;;) {
            Tag tag = Nil;
            size_t index = 0;
            if (!entryTag(tag, index))
                return false;
            if (tag == Nil)
                break;
            if (tag == Reference) {
                if (objects[index] != Class && objects[index] != StringClass)
                    return corrupt("a class reference names no class");
                isString = objects[index] == StringClass;
                break;
            }
            Span name{nullptr, 0};
            bool nil = false;
            qint64 version = 0;
            if (!sharedString(name, nil) || nil || !number(version))
                return nil ? corrupt("a class has no name") : false;
            static const char kString[] = "NSString";
            const bool named = name.size == int(sizeof(kString) - 1) && std::memcmp(name.at, kString, name.size) == 0;
            objects.push_back(named ? StringClass : Class);
        }
        // A class is a string class when it or any class above it is NSString.
        for (size_t i = objects.size(); i > first; --i) {
            if (objects[i - 1] == StringClass)
                isString = true;
            else if (isString)
                objects[i - 1] = StringClass;
        }
        return true;
    }

    bool object(int depth)
    {
        Tag tag = Nil;
        size_t index = 0;
        if (!within(depth) || !entryTag(tag, index))
            return false;
        if (tag != New)
            return true;
        objects.push_back(Object);
        bool isString = false;
        if (!classChain(isString))
            return false;
        // The text is the archived object itself or its attributed string's own string,
        // never a string further down, such as an attribute's name.
        isString = isString && depth <= 2;
        for (;;) {
            if (at >= end)
                return corrupt("the archive breaks off");
            if (*at == kEnd) {
                ++at;
                return true;
            }
            if (!group(depth, isString))
                return false;
        }
    }

    // One type string and a value for each of its codes. `inString`: the values belong
    // to a string object, whose bytes are the text.
    bool group(int depth, bool inString)
    {
        Span type{nullptr, 0};
        bool nil = false;
        if (!sharedString(type, nil))
            return false;
        if (nil || type.size == 0)
            return corrupt("a value has no type");
        const uchar* code = type.at;
        const uchar* const codeEnd = type.at + type.size;
        while (code < codeEnd) {
            if (!value(code, codeEnd, depth, inString))
                return false;
        }
        return true;
    }

    // The value of the type code at `code`, which moves past the code.
    bool value(const uchar*& code, const uchar* codeEnd, int depth, bool inString)
    {
        const uchar* bytes = nullptr;
        qint64 n = 0;
        if (!step())
            return false;
        switch (*code++) {
        case 'c': case 'C': case 's': case 'S': case 'i': case 'I': case 'l': case 'L': case 'q': case 'Q': case 'B':
            return number(n);
        case 'f':
        case 'd': {
            uchar first = 0;
            if (!byte(first))
                return false;
            if (first == kFloat)
                return take(code[-1] == 'f' ? 4 : 8, bytes);
            return numberFrom(first, n);
        }
        case '@':
            return object(depth + 1);
        case '#': {
            bool isString = false;
            return classChain(isString);
        }
        case ':': {
            Span s{nullptr, 0};
            bool nil = false;
            return sharedString(s, nil);
        }
        case '+':
            if (!number(n))
                return false;
            if (inString && n > end - at)
                return stringCutShort();
            if (!take(n, bytes))
                return false;
            if (inString) {
                text = Span{bytes, static_cast<int>(n)};
                found = true;
                return false;
            }
            return true;
        case '*':
            return cString();
        case '[':
            return array(code, codeEnd, depth + 1);
        case '{':
            return structure(code, codeEnd, depth + 1);
        default:
            return corrupt("a type code this reader does not know");
        }
    }

    // The text's bytes claim more than the archive holds: what is there, up to where it
    // stops being UTF-8 text, is the text, marked as cut short.
    bool stringCutShort()
    {
        const uchar* p = at;
        while (p < end && *p != 0) {
            const int more = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
            if (more < 0 || more >= end - p)
                break;
            int k = 1;
            while (k <= more && (p[k] & 0xc0) == 0x80)
                ++k;
            if (k <= more)
                break;
            p += 1 + more;
        }
        text = Span{at, static_cast<int>(p - at)};
        found = cutShort = true;
        return false;
    }

    bool cString()
    {
        Tag tag = Nil;
        size_t index = 0;
        if (!entryTag(tag, index))
            return false;
        if (tag == Nil)
            return true;
        if (tag == Reference)
            return objects[index] == CString || corrupt("a C string reference names no C string");
        Span s{nullptr, 0};
        bool nil = false;
        if (!sharedString(s, nil))
            return false;
        objects.push_back(CString);
        return true;
    }

    // "[N t]" after its "[": N values of type t.
    bool array(const uchar*& code, const uchar* codeEnd, int depth)
    {
        if (!within(depth))
            return false;
        qint64 count = 0;
        while (code < codeEnd && *code >= '0' && *code <= '9') {
            if (!step())
                return false;
            count = count * 10 + (*code++ - '0');
            if (count > end - at)
                return corrupt("an array runs past the end of the archive");
        }
        if (code >= codeEnd)
            return corrupt("a type code breaks off");
        const uchar* element = code;
        if ((*element == 'c' || *element == 'C') && element + 1 < codeEnd && element[1] == ']') {
            const uchar* bytes = nullptr;
            code = element + 2;
            return take(count, bytes);
        }
        for (qint64 i = 0; i < count; ++i) {
            code = element;
            const uchar* before = at;
            if (!value(code, codeEnd, depth, false))
                return false;
            if (at == before)
                return corrupt("an array element takes no bytes");
        }
        if (count == 0 && !skipType(code, codeEnd, depth))
            return false;
        return closeType(code, codeEnd, ']');
    }

    // "{name=t...}" after its "{": the values of its members.
    bool structure(const uchar*& code, const uchar* codeEnd, int depth)
    {
        if (!within(depth))
            return false;
        while (code < codeEnd && *code != '=' && *code != '}') {
            if (!step())
                return false;
            ++code;
        }
        if (code < codeEnd && *code == '=')
            ++code;
        while (code < codeEnd && *code != '}') {
            if (!value(code, codeEnd, depth, false))
                return false;
        }
        return closeType(code, codeEnd, '}');
    }

    // Moves past one type code without reading a value (the element of an empty array).
    bool skipType(const uchar*& code, const uchar* codeEnd, int depth)
    {
        if (!within(depth))
            return false;
        if (code >= codeEnd)
            return corrupt("a type code breaks off");
        const uchar open = *code++;
        const uchar close = open == '[' ? ']' : open == '{' ? '}' : 0;
        if (!close)
            return true;
        while (code < codeEnd && *code != close) {
            if (*code == '[' || *code == '{') {
                if (!skipType(code, codeEnd, depth + 1))
                    return false;
            } else if (!step()) {
                return false;
            } else {
                ++code;
            }
        }
        return closeType(code, codeEnd, close);
    }

    bool header()
    {
        static const char kSignature[] = "streamtyped";
        uchar version = 0;
        qint64 size = 0;
        const uchar* signature = nullptr;
        if (!byte(version) || !number(size) || !take(size, signature)) {
            fault = "not a typedstream archive";
            return false;
        }
        if (size != qint64(sizeof(kSignature) - 1) || std::memcmp(signature, kSignature, sizeof(kSignature) - 1) != 0)
            return corrupt("not a little-endian typedstream archive");
        qint64 systemVersion = 0;
        return number(systemVersion);
    }
};

}  // namespace

TypedStreamText TypedStreamText::decode(const QByteArray& archive)
{
    return Reader(archive).read();
}
