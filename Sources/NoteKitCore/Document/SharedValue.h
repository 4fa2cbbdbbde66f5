#pragma once

#include <memory>
#include <utility>

namespace velloran {

// An immutable value kept once on the heap and shared by its copies, so that it takes a pointer's room
// in the variants that hold it, with the value's comparison. Moving copies, so that a moved-from
// holder still holds its value.
template <typename T>
class SharedValue {
public:
    SharedValue(T value) : value_(std::make_shared<const T>(std::move(value))) {}
    SharedValue(const SharedValue&) = default;
    SharedValue& operator=(const SharedValue&) = default;

    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }

    bool operator==(const SharedValue& other) const { return value_ == other.value_ || *value_ == *other.value_; }

private:
    std::shared_ptr<const T> value_;
};

}  // namespace velloran
