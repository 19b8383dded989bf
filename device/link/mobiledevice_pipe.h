#pragma once

#include "core/plist/PlistCFType.h"

#include <QString>

// Two operating-system pipes for talking to a child process, with property-list
// messages framed as a 4-byte length in the machine's byte order and the list's bytes.
// Requests go out as XML; replies may be binary or XML. Every wait is bounded by
// `timeoutMs` (0 or less: no limit); a time-out counts as an end of data.
class mobiledevice_pipe {
public:
    explicit mobiledevice_pipe(int timeoutMs);
    ~mobiledevice_pipe();
    mobiledevice_pipe(const mobiledevice_pipe&) = delete;
    mobiledevice_pipe& operator=(const mobiledevice_pipe&) = delete;

    // Makes both pipes; true when both were made.
    bool create();
    bool connect();
    void close();

    // Reads until `length` bytes are in, a wait times out or the pipe ends; returns the
    // count read.
    int read(char* buffer, int length);
    // One write() call after the pipe became writable; returns its count (0 on failure).
    int write(const char* buffer, int length, bool sync);

    bool writeRequest(const PlistCFType& request);
    // The next reply; a value without node when it is cut short, times out, has a length
    // below 1 or above maxReplyLength.
    PlistCFType readReponse();

    // Replies longer than this are refused without reading their body.
    static constexpr int maxReplyLength = 64 * 1024 * 1024;

    int timeoutMs;
    int fromChildRead = 0;
    int fromChildWrite = 0;
    int toChildRead = 0;
    int toChildWrite = 0;
    QString toChildReadText;
    QString fromChildWriteText;

private:
    // Waits until `fd` can be read (or written); false when the wait ends with nothing
    // ready.
    bool waitReady(int fd, bool forWriting) const;
    // Reads exactly `length` bytes; false when fewer came.
    bool readWhole(char* buffer, int length);
    // fsync on a pipe fails with EINVAL on Linux; the result means nothing here.
    void sync(int fd) const;
};
