#pragma once

// The error classes that the whole application throws, catches and passes on.

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tabulon {

// Named optional settings of ToviSystemError and ToviUserError, written with
// designated initializers at the call site: {.code = "X", .user_message = "Y"}.
// A setting left out takes the class's default.
struct ErrorSettings {
    std::optional<std::string> code{};
    std::optional<std::string> user_message{};
    std::optional<bool> fatal{};
};

// Named optional settings of ValidationError.
struct ValidationSettings {
    std::optional<std::string> detail{};
    std::optional<std::string> code{};
};

// A value of the plain record that to_dict returns: absent, a text or a flag.
using ErrorDictValue = std::variant<std::monostate, std::string, bool>;
using ErrorDict = std::vector<std::pair<std::string, ErrorDictValue>>;

// Base error: fatal, or after which carrying on is hard. Its text as an
// exception (what()) is exactly its message.
class ToviSystemError : public std::exception {
public:
    explicit ToviSystemError(std::string message, ErrorSettings settings = {})
        : ToviSystemError(DefaultFatal{true}, std::move(message), std::move(settings)) {}

    // Further values after the settings are accepted and change no field.
    template <typename First, typename... Rest>
    ToviSystemError(std::string message, ErrorSettings settings, const First&, const Rest&...)
        : ToviSystemError(std::move(message), std::move(settings)) {}

    ~ToviSystemError() override = default;

    const char* what() const noexcept override { return message.c_str(); }

    // The four fields in order; absent values stay as entries. detail is never included.
    ErrorDict to_dict() const;

    std::string message;
    std::optional<std::string> code;
    std::optional<std::string> user_message;
    bool fatal;

protected:
    struct DefaultFatal {
        bool value;
    };

    ToviSystemError(DefaultFatal default_fatal, std::string message, ErrorSettings settings)
        : message(std::move(message)),
          code(std::move(settings.code)),
          user_message(std::move(settings.user_message)),
          fatal(settings.fatal.value_or(default_fatal.value)) {}
};

// An error the user can clear by revising what they did; not fatal unless given.
class ToviUserError : public ToviSystemError {
public:
    explicit ToviUserError(std::string message, ErrorSettings settings = {})
        : ToviSystemError(DefaultFatal{false}, std::move(message), std::move(settings)) {}

    template <typename First, typename... Rest>
    ToviUserError(std::string message, ErrorSettings settings, const First&, const Rest&...)
        : ToviUserError(std::move(message), std::move(settings)) {}
};

// A failed check of an input value or a setting: its user message is its
// message, it is never fatal, and it carries a technical detail for the log.
class ValidationError : public ToviUserError {
public:
    explicit ValidationError(std::string message, ValidationSettings settings = {})
        : ToviUserError(message, ErrorSettings{.code = std::move(settings.code),
                                               .user_message = message,
                                               .fatal = false}),
          detail(std::move(settings.detail)) {}

    std::optional<std::string> detail;
};

}  // namespace tabulon
