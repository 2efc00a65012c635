// The values of a write and the variables of a read, typed: an argument is
// one value (or one variable) or a span of them, and the writer and the
// readers take each element as its own type, one at a time.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "textfields/fixedtext.hpp"

namespace textfields {

namespace detail {
template <class T>
inline constexpr bool is_span_v = false;
template <class T, std::size_t N>
inline constexpr bool is_span_v<std::span<T, N>> = true;

// Number of elements an argument holds: 1 for a single one, the element
// count of an array.
template <class V>
std::size_t element_count(const V& v) {
    return std::visit(
        [](const auto& x) -> std::size_t {
            if constexpr (is_span_v<std::decay_t<decltype(x)>>) return x.size();
            else return 1;
        },
        v);
}
}  // namespace detail

// One value of a write, or an array of them. The element of a write is an
// int, a float, a double, a bool or a text (std::string_view).
class OutArg {
public:
    OutArg(int v) : v_(v) {}
    OutArg(float v) : v_(v) {}
    OutArg(double v) : v_(v) {}
    OutArg(bool v) : v_(v) {}
    OutArg(std::string_view v) : v_(v) {}
    OutArg(const char* v) : OutArg(std::string_view(v)) {}
    OutArg(const std::string& v) : OutArg(std::string_view(v)) {}
    OutArg(const FixedText& v) : OutArg(v.view()) {}
    OutArg(std::span<const int> v) : v_(v) {}
    OutArg(std::span<const float> v) : v_(v) {}
    OutArg(std::span<const double> v) : v_(v) {}
    OutArg(std::span<const FixedText> v) : v_(v) {}
    OutArg(std::span<const std::string_view> v) : v_(v) {}

    // Number of values: 1 for a single value, the element count of an array.
    std::size_t count() const { return detail::element_count(v_); }
    // f(element j) with the element as int, float, double, bool or
    // std::string_view; j is ignored for a single value.
    template <class F>
    decltype(auto) visit(std::size_t j, F&& f) const {
        return std::visit(
            [&](const auto& x) -> decltype(auto) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::span<const FixedText>>) return f(x[j].view());
                else if constexpr (detail::is_span_v<T>) return f(x[j]);
                else return f(x);
            },
            v_);
    }

private:
    std::variant<int, float, double, bool, std::string_view, std::span<const int>, std::span<const float>,
                 std::span<const double>, std::span<const FixedText>, std::span<const std::string_view>>
        v_;
};

// One variable of a read, or an array of them. The element of a read is an
// int&, a float&, a double&, a bool& or a FixedText&.
class InArg {
public:
    InArg(int& v) : v_(&v) {}
    InArg(float& v) : v_(&v) {}
    InArg(double& v) : v_(&v) {}
    InArg(bool& v) : v_(&v) {}
    InArg(FixedText& v) : v_(&v) {}
    InArg(std::span<int> v) : v_(v) {}
    InArg(std::span<float> v) : v_(v) {}
    InArg(std::span<double> v) : v_(v) {}
    InArg(std::span<FixedText> v) : v_(v) {}

    // Number of variables: 1 for a single one, the element count of an array.
    std::size_t count() const { return detail::element_count(v_); }
    // f(variable j) with the variable as int&, float&, double&, bool& or
    // FixedText&; j is ignored for a single variable.
    template <class F>
    decltype(auto) visit(std::size_t j, F&& f) const {
        return std::visit(
            [&](const auto& x) -> decltype(auto) {
                if constexpr (detail::is_span_v<std::decay_t<decltype(x)>>) return f(x[j]);
                else return f(*x);
            },
            v_);
    }

private:
    std::variant<int*, float*, double*, bool*, FixedText*, std::span<int>, std::span<float>, std::span<double>,
                 std::span<FixedText>>
        v_;
};

// The elements of an argument list, one at a time (arrays element by
// element, empty arrays skipped): the values of a write (Arg = OutArg) or
// the variables of a read (Arg = InArg).
template <class Arg>
class ArgCursor {
public:
    explicit ArgCursor(std::span<const Arg> a) : a_(a) { settle(); }
    bool done() const { return i_ >= a_.size(); }
    // f(current element), typed as Arg::visit gives it.
    template <class F>
    decltype(auto) visit(F&& f) const {
        return a_[i_].visit(j_, std::forward<F>(f));
    }
    void advance() {
        if (++j_ < n_) return;
        ++i_;
        j_ = 0;
        settle();
    }

private:
    void settle() {
        while (i_ < a_.size() && (n_ = a_[i_].count()) == 0) ++i_;
    }
    std::span<const Arg> a_;
    std::size_t i_ = 0, j_ = 0, n_ = 0;
};

}  // namespace textfields
