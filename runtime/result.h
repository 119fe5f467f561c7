#pragma once
// The one way Kavri's own code reports how an operation went: a value, a
// failure (the runtime error number and the text the user is shown), or
// nothing at all when the user cancelled. Cancel is not a failure: callers
// stay silent for it.

#include "errors.h"

#include <QString>
#include <type_traits>
#include <utility>
#include <variant>

namespace Runtime {

struct Failure {
    int number = 0;
    QString message;

    // The failure with the runtime's own text for its number.
    static Failure of(int number) { return {number, errorText(number)}; }
    // A caught runtime error as a failure.
    static Failure from(const RuntimeError& error) { return {error.number(), error.message()}; }
    [[noreturn]] void raise() const { throw RuntimeError(number, message); }
};

// Success without a value.
struct Done { };

struct Cancelled { };
inline constexpr Cancelled kCancelled{};

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) { }
    Result(Failure failure) : state_(std::move(failure)) { }
    Result(Cancelled) : state_(Cancelled{}) { }

    bool ok() const { return std::holds_alternative<T>(state_); }
    bool failed() const { return std::holds_alternative<Failure>(state_); }
    bool cancelled() const { return std::holds_alternative<Cancelled>(state_); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<T>(state_); }
    T& value() & { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const Failure& failure() const { return std::get<Failure>(state_); }

private:
    std::variant<T, Failure, Cancelled> state_;
};

using Status = Result<Done>;
inline Status succeeded() { return Done{}; }

// A call into code that raises runtime errors, as a status: the one it
// returns, or done, or the error it raised as a failure.
template <typename Call> Status statusOf(Call call)
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
            call();
            return succeeded();
        } else {
            return call();
        }
    } catch (const RuntimeError& error) {
        return Failure::from(error);
    }
}

}  // namespace Runtime
