/*
 * Splits a byte stream into lines without joining it first. Received bytes go in through append(),
 * firstLineLength() looks for the newline, and its result must be passed to takeLine() before
 * other bytes are dropped. Three counters tie these together: front_ marks what is gone from the
 * front piece, size_ what is left, and scanned_ where the search resumes.
 */
#include "IPC/RequestLines.h"

#include <algorithm>
#include <utility>

namespace velloran {

namespace {

constexpr size_t pieceSize = 64 * 1024;

}  // namespace

std::string RequestLines::Line::joined() && {
    if (pieces_.size() == 1) return std::move(pieces_.front());
    std::string whole;
    whole.reserve(size_);
    for (std::string& piece : pieces_) {
        // Each piece is freed once copied, so a long line is not held twice in full.
        whole += piece;
        std::string().swap(piece);
    }
    return whole;
}

void RequestLines::append(std::string_view bytes) {
    while (!bytes.empty()) {
        // A new piece starts only when the last is full, which also keeps the subtraction below
        // from wrapping: 100000 bytes given to an empty object make pieces of 65536 and 34464.
        if (pieces_.empty() || pieces_.back().size() >= pieceSize)
            pieces_.emplace_back().reserve(std::min(pieceSize, bytes.size()));
        std::string& back = pieces_.back();
        std::string_view part = bytes.substr(0, pieceSize - back.size());
        back.append(part);
        bytes.remove_prefix(part.size());
        size_ += part.size();
    }
}

std::optional<size_t> RequestLines::firstLineLength() {
    size_t start = 0;  // where the piece begins among the bytes held
    for (size_t at = 0; at < pieces_.size(); ++at) {
        std::string_view piece = pieces_[at];
        if (at == 0) piece.remove_prefix(front_);
        // Pieces searched before are skipped. With "ab" and "c\nd" held, the first piece moves
        // scanned_ to 2 and the second gives 2 + 1 = 3; scanned_ then rests on the newline, so
        // asking again gives 3 at once.
        if (start + piece.size() > scanned_) {
            size_t found = piece.find('\n', scanned_ - start);
            if (found != std::string_view::npos) {
                scanned_ = start + found;
                return scanned_;
            }
            scanned_ = start + piece.size();
        }
        start += piece.size();
    }
    return std::nullopt;
}

RequestLines::Line RequestLines::takeLine(size_t length) {
    Line line;
    line.size_ = length;
    while (length > 0) {
        std::string& front = pieces_.front();
        size_t available = front.size() - front_;
        if (available > length) {
            line.pieces_.push_back(front.substr(front_, length));
            dropFront(length);
            break;
        }
        // A piece wholly of the line goes as it is.
        line.pieces_.push_back(front_ == 0 ? std::move(front) : front.substr(front_));
        // A moved-from string has no certain size; emptied, it is sure to be popped by
        // dropFront().
        front.clear();
        dropFront(available);
        length -= available;
    }
    drop(1);
    return line;
}

void RequestLines::drop(size_t bytes) {
    while (bytes > 0) {
        size_t part = std::min(bytes, pieces_.front().size() - front_);
        dropFront(part);
        bytes -= part;
    }
}

void RequestLines::dropFront(size_t bytes) {
    front_ += bytes;
    size_ -= bytes;
    scanned_ = scanned_ > bytes ? scanned_ - bytes : 0;
    if (front_ >= pieces_.front().size()) {
        pieces_.pop_front();
        front_ = 0;
    }
    if (size_ == 0) clear();
}

void RequestLines::clear() {
    std::deque<std::string>().swap(pieces_);
    front_ = size_ = scanned_ = 0;
}

}  // namespace velloran
