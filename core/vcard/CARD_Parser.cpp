#include "core/vcard/CARD_Parser.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

enum State { kName = 0, kBeforeParam = 1, kParamName = 2, kBeforeParamValue = 3, kParamValue = 4, kValue = 5 };
enum Encoding { kNone = 0, kQuotedPrintable = 1, kBase64 = 2, kEightBit = 3 };

// A line buffer larger than this is given back at the end of its line.
const int kKeepCapacity = 1024;
const int kGrowStep = 128;

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool equalsNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

int hexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

unsigned char Base64ToOrd(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 255;
}

// Decodes one group of four Base64 characters into `out`; returns the number of bytes
// (1 to 3), or -1 when a character that matters is invalid. A "=" in the third or
// fourth place ends the group there.
int decodeBase64Group(const unsigned char group[4], unsigned char out[3])
{
    const unsigned char d0 = Base64ToOrd(group[0]);
    const unsigned char d1 = Base64ToOrd(group[1]);
    if (d0 == 255 || d1 == 255)
        return -1;
    out[0] = static_cast<unsigned char>((d0 << 2) | (d1 >> 4));
    if (group[2] == '=')
        return 1;
    const unsigned char d2 = Base64ToOrd(group[2]);
    if (d2 == 255)
        return -1;
    out[1] = static_cast<unsigned char>((d1 << 4) | (d2 >> 2));
    if (group[3] == '=')
        return 2;
    const unsigned char d3 = Base64ToOrd(group[3]);
    if (d3 == 255)
        return -1;
    out[2] = static_cast<unsigned char>((d2 << 6) | d3);
    return 3;
}

// The two quoted-printable digits read like "%X": leading whitespace skipped, then as
// many hexadecimal digits as follow; no digit gives 0.
unsigned char quotedByte(const unsigned char pending[4])
{
    int i = 0;
    while (i < 2 && isSpace(pending[i]))
        ++i;
    unsigned value = 0;
    for (; i < 2; ++i) {
        const int d = hexDigit(pending[i]);
        if (d < 0)
            break;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<unsigned char>(value & 0xFF);
}

void vcard_clear_line(CARD_Parser* p)
{
    p->lineLength = 0;
    p->state = kName;
    if (p->lineCapacity > kKeepCapacity) {
        std::free(p->line);
        p->line = nullptr;
        p->lineCapacity = 0;
    }
    p->valueStart = 1;
    p->paramCount = 0;
    p->escaped = 0;
    p->encoding = kNone;
    p->qpEscape = 0;
    std::memset(p->pending, 0, sizeof p->pending);
    p->pendingCount = 0;
}

// Appends one byte to the line. The buffer grows with what was read (at least 128
// bytes and at least half its size at a time, so a long value costs linear time);
// returns false when the line cannot grow any further.
bool vcard_add_char_to_line(CARD_Parser* p, char c)
{
    if (p->lineLength >= p->lineCapacity) {
        if (p->lineCapacity == INT_MAX)
            return false;
        const int step = p->lineLength / 2 > kGrowStep ? p->lineLength / 2 : kGrowStep;
        const int capacity = p->lineLength > INT_MAX - step ? INT_MAX : p->lineLength + step;
        char* grown = static_cast<char*>(std::realloc(p->line, static_cast<size_t>(capacity)));
        if (!grown)
            return false;
        p->line = grown;
        p->lineCapacity = capacity;
    }
    p->line[p->lineLength++] = c;
    return true;
}

bool card_add_param(CARD_Parser* p)
{
    if (p->paramCount >= p->paramCapacity) {
        if (p->paramCapacity > INT_MAX / 4)
            return false;
        const int capacity = p->paramCapacity == 0 ? 8 : p->paramCapacity * 2;
        auto* grown = static_cast<CARD_Parser::Param*>(
            std::realloc(p->params, static_cast<size_t>(capacity) * sizeof(CARD_Parser::Param)));
        if (!grown)
            return false;
        p->params = grown;
        p->paramCapacity = capacity;
    }
    p->params[p->paramCount].name = p->lineLength;
    p->params[p->paramCount].value = 0;
    ++p->paramCount;
    return true;
}

void card_set_paramvalue(CARD_Parser* p)
{
    if (p->paramCount > 0)
        p->params[p->paramCount - 1].value = p->lineLength;
}

// A failure drops the line; the caller stops reading.
bool fail(CARD_Parser* p)
{
    vcard_clear_line(p);
    return false;
}

// The end of a property header: hands the name and parameters to the callback and
// starts reading the value.
bool vcard_end_prop(CARD_Parser* p)
{
    if (!p->propHandler) {
        p->lineLength = 0;
        p->state = kValue;
        return true;
    }
    if (!vcard_add_char_to_line(p, '\0'))
        return fail(p);
    const int slots = p->paramCount * 2 + 2;
    if (slots > p->paramPtrCapacity) {
        auto* grown = static_cast<const char**>(
            std::realloc(p->paramPtrs, static_cast<size_t>(slots) * sizeof(const char*)));
        if (!grown)
            return fail(p);
        p->paramPtrs = grown;
        p->paramPtrCapacity = slots;
    }
    for (int i = 0; i < p->paramCount; ++i) {
        const CARD_Parser::Param& param = p->params[i];
        const char* name = p->line + param.name;
        const char* value = param.value ? p->line + param.value : nullptr;
        p->paramPtrs[2 * i] = name;
        p->paramPtrs[2 * i + 1] = value;
        // The bare 2.1 form (a parameter named QUOTED-PRINTABLE) and ENCODING=<name>
        // both choose the transfer encoding; a later match wins.
        const char* word = equalsNoCase(name, "ENCODING") ? value : name;
        if (!word)
            continue;
        if (equalsNoCase(word, "QUOTED-PRINTABLE"))
            p->encoding = kQuotedPrintable;
        else if (equalsNoCase(word, "BASE64") || equalsNoCase(word, "B"))
            p->encoding = kBase64;
        else if (equalsNoCase(word, "8BIT"))
            p->encoding = kEightBit;
    }
    p->paramPtrs[2 * p->paramCount] = nullptr;
    p->paramPtrs[2 * p->paramCount + 1] = nullptr;
    p->propHandler(p->userData, p->line, p->paramPtrs);
    p->lineLength = 0;
    p->state = kValue;
    return true;
}

// Completes a Base64 group cut short by the end of the value as if "=" followed. A
// group that still cannot decode (one character left over, or an invalid character)
// is dropped; the bytes before it are kept.
bool finishBase64Group(CARD_Parser* p)
{
    if (p->pendingCount <= 0)
        return true;
    unsigned char group[4];
    for (int i = 0; i < 4; ++i)
        group[i] = i < p->pendingCount ? p->pending[i] : '=';
    std::memset(p->pending, 0, sizeof p->pending);
    p->pendingCount = 0;
    unsigned char out[3];
    const int n = decodeBase64Group(group, out);
    for (int i = 0; i < n; ++i) {
        if (!vcard_add_char_to_line(p, static_cast<char>(out[i])))
            return false;
    }
    return true;
}

bool vcard_end_value(CARD_Parser* p)
{
    if (p->dataHandler) {
        if (p->encoding == kBase64 && !finishBase64Group(p))
            return fail(p);
        if (p->lineLength > 0)
            p->dataHandler(p->userData, p->line, p->lineLength);
        p->dataHandler(p->userData, nullptr, 0);
    }
    vcard_clear_line(p);
    return true;
}

bool vcard_value_byte(CARD_Parser* p, unsigned char c)
{
    if (p->valueStart) {
        if (isSpace(c))
            return true;
        p->valueStart = 0;
    }
    if (p->encoding == kQuotedPrintable) {
        // The escapes are followed even without a value callback: a soft line break
        // decides where the property ends.
        if (!p->qpEscape) {
            if (c == '=') {
                p->qpEscape = 1;
                std::memset(p->pending, 0, sizeof p->pending);
                p->pendingCount = 0;
                return true;
            }
        } else {
            p->pending[p->pendingCount++] = c;
            if (p->pendingCount < 2)
                return true;
            p->qpEscape = 0;
            c = quotedByte(p->pending);
        }
        return !p->dataHandler || vcard_add_char_to_line(p, static_cast<char>(c)) || fail(p);
    }
    if (!p->dataHandler)
        return true;
    switch (p->encoding) {
    case kBase64: {
        if (isSpace(c))
            return true;
        p->pending[p->pendingCount++] = c;
        if (p->pendingCount < 4)
            return true;
        unsigned char out[3];
        const int n = decodeBase64Group(p->pending, out);
        if (n < 0)
            return fail(p);
        for (int i = 0; i < n; ++i) {
            if (!vcard_add_char_to_line(p, static_cast<char>(out[i])))
                return fail(p);
        }
        std::memset(p->pending, 0, sizeof p->pending);
        p->pendingCount = 0;
        return true;
    }
    default:
        return vcard_add_char_to_line(p, static_cast<char>(c)) || fail(p);
    }
}

// Appends a header byte; a line that cannot grow fails.
bool headerByte(CARD_Parser* p, char c)
{
    return vcard_add_char_to_line(p, c) || fail(p);
}

bool vcard_process_char(CARD_Parser* p, unsigned char c)
{
    // A header that reaches the end of its line without its ":" is dropped; it must not
    // take the next line in as parameters.
    if (c == '\n' && p->state != kValue) {
        vcard_clear_line(p);
        return true;
    }
    switch (p->state) {
    case kName:
        if (c == ':')
            return vcard_end_prop(p);
        if (c == ';') {
            p->state = kBeforeParam;
            return headerByte(p, '\0');
        }
        if (isSpace(c))
            return true;
        return headerByte(p, static_cast<char>(c));
    case kBeforeParam:
        if (c == ':')
            return fail(p);
        if (isSpace(c))
            return true;
        if (!card_add_param(p))
            return fail(p);
        p->state = kParamName;
        return headerByte(p, static_cast<char>(c));
    case kParamName:
        if (c == ':')
            return vcard_end_prop(p);
        if (c == ';') {
            p->state = kBeforeParam;
            return headerByte(p, '\0');
        }
        if (c == '=') {
            p->state = kBeforeParamValue;
            return headerByte(p, '\0');
        }
        if (isSpace(c))
            return true;
        return headerByte(p, static_cast<char>(c));
    case kBeforeParamValue:
        if (c == ':' || c == ';')
            return fail(p);
        if (isSpace(c))
            return true;
        card_set_paramvalue(p);
        p->state = kParamValue;
        return headerByte(p, static_cast<char>(c));
    case kParamValue:
        if (c == ':')
            return vcard_end_prop(p);
        if (c == ';') {
            if (p->escaped) {
                p->escaped = 0;
                return headerByte(p, ';');
            }
            p->state = kBeforeParam;
            return headerByte(p, '\0');
        }
        if (isSpace(c))
            return true;
        if (c == '\\') {
            if (p->escaped) {
                p->escaped = 0;
                return headerByte(p, '\\');
            }
            p->escaped = 1;
            return true;
        }
        return headerByte(p, static_cast<char>(c));
    default:  // kValue
        if (c == '\r')
            return true;
        if (c == '\n')
            return vcard_end_value(p);
        return vcard_value_byte(p, c);
    }
}

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

// One input byte in front of the state machine: unfolds lines and ends them. A CR is
// passed over wherever it stands (the state machine ignores it in every state), so CR
// LF and LF read alike, and an empty line is an empty line in either form.
bool frontByte(CARD_Parser* p, unsigned char c)
{
    if (p->softBreak) {
        if (c == '\r')
            return true;
        p->softBreak = 0;
        if (isBlank(c))
            return true;
        if (c == '\n')
            vcard_process_char(p, '\n');  // an empty line ends the value after all
    }
    if (p->lineBreakPending) {
        if (c == '\r')
            return true;
        if (!p->folding && isBlank(c)) {
            p->folding = 1;
            return true;
        }
        p->lineBreakPending = 0;
        if (p->folding) {
            // The line continues: the break and the blank after it become one space.
            if (p->encoding == kQuotedPrintable)
                p->qpEscape = 0;
            if (!vcard_process_char(p, ' '))
                return false;
        } else {
            // The line has ended; a further line feed is an empty line, which ends no
            // more than that.
            vcard_process_char(p, '\n');
        }
    }
    if (c != '\n')
        return vcard_process_char(p, c);
    if (p->state == kValue && p->encoding == kQuotedPrintable && p->qpEscape && p->pendingCount == 0) {
        // A quoted-printable soft line break: "=" at the end of the line.
        p->qpEscape = 0;
        p->softBreak = 1;
        return true;
    }
    p->lineBreakPending = 1;
    p->folding = 0;
    return true;
}

}  // namespace

const char* CARD_ParserVersion()
{
    return "1.0";
}

CARD_Parser* CARD_ParserCreate()
{
    auto* p = static_cast<CARD_Parser*>(std::calloc(1, sizeof(CARD_Parser)));
    if (!p)
        return nullptr;
    p->lineBreakPending = 1;
    p->valueStart = 1;
    return p;
}

void CARD_ParserFree(CARD_Parser* p)
{
    if (!p)
        return;
    std::free(p->line);
    std::free(p->params);
    std::free(p->paramPtrs);
    std::free(p);
}

void CARD_SetUserData(CARD_Parser* p, void* userData)
{
    p->userData = userData;
}

void* CARD_GetUserData(CARD_Parser* p)
{
    return p->userData;
}

void CARD_SetPropHandler(CARD_Parser* p, CARD_PropHandler handler)
{
    p->propHandler = handler;
}

void CARD_SetDataHandler(CARD_Parser* p, CARD_DataHandler handler)
{
    p->dataHandler = handler;
}

int CARD_Parse(CARD_Parser* p, const char* buf, int len, int isFinal)
{
    for (int i = 0; i < len; ++i) {
        if (!frontByte(p, static_cast<unsigned char>(buf[i])))
            return 0;
    }
    if (isFinal) {
        vcard_process_char(p, '\n');
        // The input is over: a header left without its ":" is dropped, and the parser
        // starts afresh should it be given another input.
        vcard_clear_line(p);
        p->lineBreakPending = 1;
        p->folding = 0;
        p->softBreak = 0;
    }
    return 1;
}
