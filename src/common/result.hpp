#pragma once

#include <expected>
#include <string>
#include <utility>

namespace qrn {

// Every fallible operation across a module boundary answers a value or the system's own error text.
template <class T>
using Result = std::expected<T, std::string>;

using Error = std::unexpected<std::string>;

inline Error fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace qrn

// Unwraps a Result or returns its error from the enclosing function (GNU statement expression).
#define QRN_TRY(expr)                                                                 \
    ({                                                                                \
        auto&& qrn_try_result_ = (expr);                                              \
        if (!qrn_try_result_) return ::qrn::fail(std::move(qrn_try_result_).error()); \
        std::move(qrn_try_result_).value();                                           \
    })
