#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>

namespace vorlin {

// Turns a scanner with `std::optional<T> next()` into a lazy input range, so
// that callers can use range-for and still stop at any point. Values are
// produced only as the range is advanced.
template <class Scanner>
class ScanRange {
public:
    using value_type = typename decltype(std::declval<Scanner&>().next())::value_type;

    explicit ScanRange(Scanner scanner) : scanner_(std::move(scanner)) {}

    std::optional<value_type> next() { return scanner_.next(); }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = ScanRange::value_type;

        iterator() = default;
        explicit iterator(ScanRange* range) : range_(range) { ++*this; }

        const value_type& operator*() const { return *current_; }
        const value_type* operator->() const { return &*current_; }
        iterator& operator++()
        {
            current_ = range_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !current_; }

    private:
        ScanRange* range_ = nullptr;
        std::optional<value_type> current_;
    };

    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    Scanner scanner_;
};

} // namespace vorlin
