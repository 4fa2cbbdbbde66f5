#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// The bytes of request lines that a connection has received and not yet handed on to be served. They are
// kept in pieces of some 64 KB as they came: a long line is neither grown in one buffer nor copied by the
// thread that receives it, but put together by the thread that serves it. Nothing is held once all is
// taken. Used on one thread at a time.
class RequestLines {
public:
    // A request line taken out whole, without its newline, in the pieces it came in.
    class Line {
    public:
        size_t size() const { return size_; }
        // The line in one string.
        std::string joined() &&;

    private:
        friend class RequestLines;
        std::vector<std::string> pieces_;
        size_t size_ = 0;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void append(std::string_view bytes);
    // The length of the first line once its newline has come; each byte is looked at once.
    std::optional<size_t> firstLineLength();
    // Takes the first line out, with its newline; firstLineLength() gave its length.
    Line takeLine(size_t length);
    // Drops the first bytes, as an empty line.
    void drop(size_t bytes);
    void clear();

private:
    // Drops the first bytes, which end in the front piece or at its end.
    void dropFront(size_t bytes);

    std::deque<std::string> pieces_;
    size_t front_ = 0;     // bytes of the front piece taken already
    size_t size_ = 0;      // bytes held after them
    size_t scanned_ = 0;   // of those, the first ones known to hold no newline
};

}  // namespace velloran
