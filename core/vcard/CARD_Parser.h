#pragma once

// A byte-level vCard tokenizer with a callback interface in the manner of a streaming
// parser. It splits its input into properties, unfolds continued lines, reads the
// parameters of each property, decodes quoted-printable and Base64 values and hands the
// header and the decoded value of each property to two callbacks.
//
// Lines end in LF or CR LF. A line break followed by a blank or tab continues the line
// (the break and that blank read as one space); an empty line only ends the line before
// it. In a quoted-printable value, "=" at the end of a line continues the value on the
// next line without a space (one leading blank or tab there is dropped). A header line
// without its ":" is dropped.
//
// Input may arrive in pieces split anywhere: CARD_Parse keeps its state between calls,
// and the last piece is marked with isFinal. Every buffer grows only with the bytes
// that were actually read, so the memory a parse takes is bounded by its input.

// Receives a property header. `name` is the property name; `params` is the array
// name, value, name, value, ..., ending with a null name; a parameter written without
// "=" has a null value. The pointers are valid only during the call.
typedef void (*CARD_PropHandler)(void* userData, const char* name, const char** params);

// Receives a property's decoded value: once with the whole value when it is not empty,
// then once with a null pointer and 0 at the end of the property.
typedef void (*CARD_DataHandler)(void* userData, const char* data, int len);

struct CARD_Parser {
    // A line feed was read and is held until the next byte shows whether the line
    // continues (a following blank or tab folds the next line onto this one). An empty
    // line ends the current line and never folds.
    int lineBreakPending;
    // A blank or tab was read right after the held line feed.
    int folding;
    // A quoted-printable value line ended in "=": the value goes on with the next line,
    // whose one leading blank or tab, if any, is dropped.
    int softBreak;
    // The bytes of the current property: first its name and parameters, separated by
    // NUL bytes, later its decoded value.
    char* line;
    int lineCapacity;
    int lineLength;
    // 0 property name, 1 before a parameter, 2 parameter name, 3 before a parameter
    // value, 4 parameter value, 5 property value.
    int state;
    // Leading whitespace of the value is still being skipped.
    int valueStart;
    // One entry per parameter of the header being read: two byte offsets into `line`
    // (a value offset of 0: the parameter has no value).
    struct Param {
        int name;
        int value;
    };
    Param* params;
    int paramCapacity;
    int paramCount;
    // Filled just before the property callback: the pointers into `line` that the
    // offsets of `params` name, pair by pair, followed by a pair of null pointers.
    const char** paramPtrs;
    int paramPtrCapacity;
    // A backslash was read inside a parameter value.
    int escaped;
    // 0 none, 1 quoted-printable, 2 Base64, 3 8-bit.
    int encoding;
    // A quoted-printable "=" was read; its two hexadecimal digits are awaited.
    int qpEscape;
    // The holding area of a Base64 group or of the two quoted-printable digits.
    unsigned char pending[4];
    int pendingCount;
    void* userData;
    CARD_PropHandler propHandler;
    CARD_DataHandler dataHandler;
};

// "1.0".
const char* CARD_ParserVersion();
// A new tokenizer, or null when memory is short.
CARD_Parser* CARD_ParserCreate();
// Frees the tokenizer and its buffers; a null pointer is accepted.
void CARD_ParserFree(CARD_Parser* p);

void CARD_SetUserData(CARD_Parser* p, void* userData);
void* CARD_GetUserData(CARD_Parser* p);
void CARD_SetPropHandler(CARD_Parser* p, CARD_PropHandler handler);
void CARD_SetDataHandler(CARD_Parser* p, CARD_DataHandler handler);

// Feeds `len` bytes of input; `isFinal` non-zero ends the input. Returns non-zero on
// success and 0 when the input is malformed: an empty parameter name or value, a
// Base64 group with an invalid character, or a line too long to hold in memory. After
// a failure the current line is dropped and the rest of this piece is not read.
int CARD_Parse(CARD_Parser* p, const char* buf, int len, int isFinal);
